/*
 * Joins Zotero's items, PDF attachments and collections into one library and writes it as JSON.
 * LibraryBuilder takes the items as parents first, then makes a paper for each PDF attachment,
 * from its parent's fields or on its own; finish() sorts, folds and hands the lists over. Texts
 * are moved where their source is no longer needed, so several steps depend on a field being read
 * before it is moved away. The to_json functions build a JSON tree, while library_json writes the
 * same members straight into one string.
 */
#include "zotero/papers.hpp"

#include <charconv>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "support/json_string.hpp"
#include "support/text.hpp"
#include "zotero/item_utilities.hpp"
#include "zotero/paper_order.hpp"

namespace tavrin::zotero {

namespace {

// The objects are taken by value: the listing hands its objects over, so their texts move.
std::string trimmed(std::string text) {
  const auto kept = support::trim_white_space(text);
  // Equal sizes mean that nothing was cut, so the string itself goes back without a new
  // allocation.
  if (kept.size() == text.size()) return text;
  return std::string(kept);
}

// What a paper takes from its parent item.
ZoteroPaper parent_fields(ZoteroApiObject parent) {
  ZoteroPaper paper;
  paper.itemKey = std::move(parent.key);
  paper.itemVersion = parent.version;
  paper.title = trimmed(std::move(parent.data.title));
  for (const auto& creator : parent.data.creators) {
    auto name = creator.display_name();
    // Creators with no name to display are left out, so this list can be shorter than the item's.
    if (!name.empty()) paper.creators.push_back(std::move(name));
  }
  paper.date = std::move(parent.data.date);
  paper.doi = std::move(parent.data.DOI);
  paper.abstractNote = std::move(parent.data.abstractNote);
  paper.publicationTitle = std::move(parent.data.publicationTitle);
  paper.collections = std::move(parent.data.collections);
  paper.dateModified = std::move(parent.data.dateModified);
  return paper;
}

// The attachment's own part of its paper.
ZoteroPaper with_attachment(ZoteroPaper paper, ZoteroApiObject&& attachment) {
  paper.attachmentKey = std::move(attachment.key);
  paper.attachmentVersion = attachment.version;
  paper.filename = trimmed(std::move(attachment.data.filename));
  // The title has to be settled before this point: "On Growth" gives "On Growth.pdf", and an empty
  // title gives just ".pdf".
  if (paper.filename.empty()) paper.filename = paper.title + ".pdf";
  return paper;
}

// The paper of an attachment, given its parent's fields.
ZoteroPaper joined_paper(ZoteroApiObject attachment, ZoteroPaper parent) {
  // The attachment's title only stands in for a missing one. Moving it out is harmless to the next
  // call, which reads other fields of the attachment.
  if (parent.title.empty()) parent.title = trimmed(std::move(attachment.data.title));
  return with_attachment(std::move(parent), std::move(attachment));
}

// The paper of an attachment without a listed parent.
ZoteroPaper standalone_paper(ZoteroApiObject attachment) {
  ZoteroPaper paper;
  // Copied, not moved: with_attachment takes the same key for attachmentKey, so a standalone paper
  // carries one key in both fields.
  paper.itemKey = attachment.key;
  paper.itemVersion = attachment.version;
  paper.title = trimmed(std::move(attachment.data.title));
  paper.collections = std::move(attachment.data.collections);
  paper.dateModified = std::move(attachment.data.dateModified);
  return with_attachment(std::move(paper), std::move(attachment));
}

}  // namespace

ZoteroPaper paper_from_attachment(const ZoteroApiObject& attachment,
                                  const ZoteroApiObject* parent) {
  // Both objects are const here, so the by-value parameters receive copies and the caller's
  // objects stay whole.
  return parent ? joined_paper(attachment, parent_fields(*parent)) : standalone_paper(attachment);
}

ZoteroCollection collection_from_object(ZoteroApiObject object) {
  ZoteroCollection collection;
  collection.key = std::move(object.key);
  collection.name = std::move(object.data.name);
  auto& parent = object.data.parentCollection;
  // Zotero answers false instead of a key for a top-level collection. That and an empty string
  // both leave parentCollection unset.
  if (parent.is_string() && !parent.get_ref<const std::string&>().empty()) {
    collection.parentCollection = std::move(parent.get_ref<std::string&>());
  }
  return collection;
}

void LibraryBuilder::add_item(ZoteroApiObject item) {
  // The key is copied first, because the next statement moves the item into the paper's fields. An
  // item with a key seen before replaces the earlier one.
  auto key = item.key;
  parents_.insert_or_assign(std::move(key),
                            Parent{std::make_unique<ZoteroPaper>(parent_fields(std::move(item)))});
}

void LibraryBuilder::add_attachment(ZoteroApiObject attachment) {
  if (!is_pdf_attachment(attachment.data)) return;
  const auto& parent_key = attachment.data.parentItem;
  // parent_key refers into the attachment, so the lookup is done before either branch moves the
  // attachment away. An empty key and an unknown key are treated alike.
  const auto it = parent_key.empty() ? parents_.end() : parents_.find(parent_key);
  if (it == parents_.end()) {
    papers_.push_back(standalone_paper(std::move(attachment)));
    return;
  }
  auto& parent = it->second;
  // The first PDF of a parent takes the fields themselves and leaves an index behind, so a parent
  // with a single PDF is not copied. The index holds because this method only appends to papers_,
  // and finish() drops parents_ before it sorts.
  if (parent.fields) {
    // Noted before the fields move on, since joined_paper fills an empty title with the
    // attachment's and the difference can't be seen afterwards.
    parent.untitled = parent.fields->title.empty();
    parent.first_paper = papers_.size();
    auto fields = std::move(parent.fields);
    papers_.push_back(joined_paper(std::move(attachment), std::move(*fields)));
    return;
  }
  // The first paper holds the parent's fields, with its own attachment's part over them.
  ZoteroPaper fields = papers_[parent.first_paper];
  // For an untitled parent the copied title is the first attachment's. Clearing it lets this one
  // use its own: attachments "Main" and "Supplement" give papers with those two titles, not "Main"
  // twice.
  if (parent.untitled) fields.title.clear();
  papers_.push_back(joined_paper(std::move(attachment), std::move(fields)));
}

void LibraryBuilder::add_collection(ZoteroApiObject collection) {
  collections_.push_back(collection_from_object(std::move(collection)));
}

ZoteroLibrary LibraryBuilder::finish() {
  parents_ = decltype(parents_)();  // no longer needed: give the memory back before the fold
  ZoteroLibrary library;
  sort_papers(papers_);
  deduplicate_papers_in_place(papers_);
  // exchange puts empty lists in place of those handed over, so the builder is not left with
  // containers in a moved-from state.
  library.papers = std::exchange(papers_, {});
  library.collections = std::exchange(collections_, {});
  return library;
}

std::vector<ZoteroPaper> build_papers(const std::vector<ZoteroApiObject>& items,
                                      const std::vector<ZoteroApiObject>& attachments) {
  LibraryBuilder builder;
  for (const auto& item : items) builder.add_item(item);
  for (const auto& attachment : attachments) builder.add_attachment(attachment);
  // finish() is not called, so its sort and its fold do not apply to this list: two PDFs of one
  // item remain two papers.
  return {builder.papers().begin(), builder.papers().end()};
}

support::OrderedJson to_json(const ZoteroPaper& p) {
  support::OrderedJson j = support::OrderedJson::object();
  j["itemKey"] = p.itemKey;
  j["itemVersion"] = p.itemVersion;
  j["attachmentKey"] = p.attachmentKey;
  j["attachmentVersion"] = p.attachmentVersion;
  j["filename"] = p.filename;
  j["title"] = p.title;
  j["creators"] = p.creators;
  j["date"] = p.date;
  j["doi"] = p.doi;
  j["abstractNote"] = p.abstractNote;
  j["publicationTitle"] = p.publicationTitle;
  j["collections"] = p.collections;
  j["dateModified"] = p.dateModified;
  return j;
}

support::OrderedJson to_json(const ZoteroCollection& c) {
  support::OrderedJson j = support::OrderedJson::object();
  j["key"] = c.key;
  j["name"] = c.name;
  if (c.parentCollection) {
    j["parentCollection"] = *c.parentCollection;
  } else {
    // Written as an explicit null, so that the member is present in each collection's record.
    j["parentCollection"] = nullptr;
  }
  return j;
}

support::OrderedJson to_json(const ZoteroLibrary& library) {
  support::OrderedJson j = support::OrderedJson::object();
  j["collections"] = support::OrderedJson::array();
  for (const auto& c : library.collections) j["collections"].push_back(to_json(c));
  j["papers"] = support::OrderedJson::array();
  for (const auto& p : library.papers) j["papers"].push_back(to_json(p));
  return j;
}

namespace {

// The answer's length but for escapes: each record's strings and a bounded rest (member names,
// numbers, punctuation). Reserved up front, the answer is not grown by doubling past its size.
std::size_t estimated_length(const ZoteroLibrary& library) {
  const auto texts = [](const std::vector<std::string>& list) {
    std::size_t n = 0;
    // Two quotes and a comma come with each text: "ab" and "c" count 5 + 4 = 9, one more than the
    // 8 bytes written, as the last has no comma.
    for (const auto& text : list) n += text.size() + 3;
    return n;
  };
  std::size_t n = 64;
  for (const auto& c : library.collections) {
    n += 64 + c.key.size() + c.name.size() + (c.parentCollection ? c.parentCollection->size() : 0);
  }
  for (const auto& p : library.papers) {
    n += 256 + p.itemKey.size() + p.attachmentKey.size() + p.filename.size() + p.title.size() +
         texts(p.creators) + p.date.size() + p.doi.size() + p.abstractNote.size() +
         p.publicationTitle.size() + texts(p.collections) + p.dateModified.size();
  }
  return n;
}

// The records written straight into the answer, member by member in to_json's order.
void append_text(std::string& out, std::string_view member, const std::string& text) {
  // member brings its own punctuation: the first of a record opens the brace, and later ones start
  // with a comma.
  out += member;
  support::append_json_string(out, text);
}

void append_number(std::string& out, std::string_view member, std::uint64_t number) {
  out += member;
  // The largest 64-bit number has 20 digits, so to_chars cannot run out of room and its error code
  // needs no test. It writes no closing NUL, hence the append by range.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

void append_texts(std::string& out, std::string_view member, const std::vector<std::string>& list) {
  out += member;
  out += '[';
  // An empty list skips the loop and is written as "[]".
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    support::append_json_string(out, list[i]);
  }
  out += ']';
}

void append_record(std::string& out, const ZoteroCollection& c) {
  append_text(out, R"({"key":)", c.key);
  append_text(out, R"(,"name":)", c.name);
  if (c.parentCollection) {
    append_text(out, R"(,"parentCollection":)", *c.parentCollection);
  } else {
    out += R"(,"parentCollection":null)";
  }
  out += '}';
}

// Names and order have to stay those of to_json for a paper. A member added there is needed here
// too, and a text member also in estimated_length.
void append_record(std::string& out, const ZoteroPaper& p) {
  append_text(out, R"({"itemKey":)", p.itemKey);
  append_number(out, R"(,"itemVersion":)", p.itemVersion);
  append_text(out, R"(,"attachmentKey":)", p.attachmentKey);
  append_number(out, R"(,"attachmentVersion":)", p.attachmentVersion);
  append_text(out, R"(,"filename":)", p.filename);
  append_text(out, R"(,"title":)", p.title);
  append_texts(out, R"(,"creators":)", p.creators);
  append_text(out, R"(,"date":)", p.date);
  append_text(out, R"(,"doi":)", p.doi);
  append_text(out, R"(,"abstractNote":)", p.abstractNote);
  append_text(out, R"(,"publicationTitle":)", p.publicationTitle);
  append_texts(out, R"(,"collections":)", p.collections);
  append_text(out, R"(,"dateModified":)", p.dateModified);
  out += '}';
}

}  // namespace

std::string library_json(const ZoteroLibrary& library) {
  std::string out;
  // The estimate is no limit: when escapes make the answer longer, the string still grows as
  // usual.
  out.reserve(estimated_length(library));
  const auto records = [&out](const auto& list) {
    bool first = true;
    for (const auto& record : list) {
      if (!first) out += ',';
      first = false;
      // The overload is chosen by the record's type, so one loop serves collections and papers.
      append_record(out, record);
    }
  };
  out += R"({"collections":[)";
  records(library.collections);
  out += R"(],"papers":[)";
  records(library.papers);
  out += "]}";
  return out;
}

}  // namespace tavrin::zotero
