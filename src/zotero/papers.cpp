#include "zotero/papers.hpp"

#include <string_view>
#include <unordered_map>
#include <utility>

#include "support/text.hpp"
#include "zotero/item_utilities.hpp"
#include "zotero/paper_order.hpp"

namespace tavrin::zotero {

namespace {

std::string trimmed(const std::string& text) {
  return std::string(support::trim_white_space(text));
}

// What a paper takes from its parent item.
ZoteroPaper parent_fields(const ZoteroApiObject& parent) {
  ZoteroPaper paper;
  paper.itemKey = parent.key;
  paper.itemVersion = parent.version;
  paper.title = trimmed(parent.data.title);
  for (const auto& creator : parent.data.creators) {
    auto name = creator.display_name();
    if (!name.empty()) paper.creators.push_back(std::move(name));
  }
  paper.date = parent.data.date;
  paper.doi = parent.data.DOI;
  paper.abstractNote = parent.data.abstractNote;
  paper.publicationTitle = parent.data.publicationTitle;
  paper.collections = parent.data.collections;
  paper.dateModified = parent.data.dateModified;
  return paper;
}

// The attachment's own part of its paper.
ZoteroPaper with_attachment(ZoteroPaper paper, const ZoteroApiObject& attachment) {
  paper.attachmentKey = attachment.key;
  paper.attachmentVersion = attachment.version;
  paper.filename = trimmed(attachment.data.filename);
  if (paper.filename.empty()) paper.filename = paper.title + ".pdf";
  return paper;
}

// The paper of an attachment, given its parent's fields.
ZoteroPaper joined_paper(const ZoteroApiObject& attachment, ZoteroPaper parent) {
  if (parent.title.empty()) parent.title = trimmed(attachment.data.title);
  return with_attachment(std::move(parent), attachment);
}

// The paper of an attachment without a listed parent.
ZoteroPaper standalone_paper(const ZoteroApiObject& attachment) {
  ZoteroPaper paper;
  paper.itemKey = attachment.key;
  paper.itemVersion = attachment.version;
  paper.title = trimmed(attachment.data.title);
  paper.collections = attachment.data.collections;
  paper.dateModified = attachment.data.dateModified;
  return with_attachment(std::move(paper), attachment);
}

}  // namespace

ZoteroPaper paper_from_attachment(const ZoteroApiObject& attachment,
                                  const ZoteroApiObject* parent) {
  return parent ? joined_paper(attachment, parent_fields(*parent)) : standalone_paper(attachment);
}

ZoteroCollection collection_from_object(const ZoteroApiObject& object) {
  ZoteroCollection collection;
  collection.key = object.key;
  collection.name = object.data.name;
  const auto& parent = object.data.parentCollection;
  if (parent.is_string() && !parent.get_ref<const std::string&>().empty()) {
    collection.parentCollection = parent.get<std::string>();
  }
  return collection;
}

void LibraryBuilder::add_item(const ZoteroApiObject& item) {
  parents_.insert_or_assign(item.key, Parent{std::make_unique<ZoteroPaper>(parent_fields(item))});
}

void LibraryBuilder::add_attachment(const ZoteroApiObject& attachment) {
  if (!is_pdf_attachment(attachment.data)) return;
  const auto& parent_key = attachment.data.parentItem;
  const auto it = parent_key.empty() ? parents_.end() : parents_.find(parent_key);
  if (it == parents_.end()) {
    papers_.push_back(standalone_paper(attachment));
    return;
  }
  auto& parent = it->second;
  if (parent.fields) {
    parent.untitled = parent.fields->title.empty();
    parent.first_paper = papers_.size();
    auto fields = std::move(parent.fields);
    papers_.push_back(joined_paper(attachment, std::move(*fields)));
    return;
  }
  // The first paper holds the parent's fields, with its own attachment's part over them.
  ZoteroPaper fields = papers_[parent.first_paper];
  if (parent.untitled) fields.title.clear();
  papers_.push_back(joined_paper(attachment, std::move(fields)));
}

void LibraryBuilder::add_collection(const ZoteroApiObject& collection) {
  collections_.push_back(collection_from_object(collection));
}

ZoteroLibrary LibraryBuilder::finish() {
  parents_ = decltype(parents_)();  // no longer needed: give the memory back before the fold
  ZoteroLibrary library;
  sort_papers(papers_);
  deduplicate_papers_in_place(papers_);
  library.papers = std::exchange(papers_, {});
  library.collections = std::exchange(collections_, {});
  return library;
}

std::vector<ZoteroPaper> build_papers(const std::vector<ZoteroApiObject>& items,
                                      const std::vector<ZoteroApiObject>& attachments) {
  LibraryBuilder builder;
  for (const auto& item : items) builder.add_item(item);
  for (const auto& attachment : attachments) builder.add_attachment(attachment);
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

}  // namespace

std::string library_json(const ZoteroLibrary& library) {
  std::string out;
  out.reserve(estimated_length(library));
  const auto records = [&out](const auto& list) {
    bool first = true;
    for (const auto& record : list) {
      if (!first) out += ',';
      first = false;
      out += support::to_compact_json(to_json(record));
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
