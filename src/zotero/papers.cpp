#include "zotero/papers.hpp"

#include <string_view>
#include <unordered_map>

#include "support/text.hpp"
#include "zotero/item_utilities.hpp"

namespace tavrin::zotero {

namespace {

std::string trimmed(const std::string& text) {
  return std::string(support::trim_white_space(text));
}

}  // namespace

ZoteroPaper paper_from_attachment(const ZoteroApiObject& attachment,
                                  const ZoteroApiObject* parent) {
  ZoteroPaper paper;
  paper.attachmentKey = attachment.key;
  paper.attachmentVersion = attachment.version;
  if (parent) {
    paper.itemKey = parent->key;
    paper.itemVersion = parent->version;
    paper.title = trimmed(parent->data.title);
    if (paper.title.empty()) paper.title = trimmed(attachment.data.title);
    for (const auto& creator : parent->data.creators) {
      auto name = creator.display_name();
      if (!name.empty()) paper.creators.push_back(std::move(name));
    }
    paper.date = parent->data.date;
    paper.doi = parent->data.DOI;
    paper.abstractNote = parent->data.abstractNote;
    paper.publicationTitle = parent->data.publicationTitle;
    paper.collections = parent->data.collections;
    paper.dateModified = parent->data.dateModified;
  } else {
    paper.itemKey = attachment.key;
    paper.itemVersion = attachment.version;
    paper.title = trimmed(attachment.data.title);
    paper.collections = attachment.data.collections;
    paper.dateModified = attachment.data.dateModified;
  }
  paper.filename = trimmed(attachment.data.filename);
  if (paper.filename.empty()) paper.filename = paper.title + ".pdf";
  return paper;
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

std::vector<ZoteroPaper> build_papers(const std::vector<ZoteroApiObject>& items,
                                      const std::vector<ZoteroApiObject>& attachments) {
  std::unordered_map<std::string_view, const ZoteroApiObject*> index;
  index.reserve(items.size());
  for (const auto& item : items) index[item.key] = &item;  // a later key wins
  std::vector<ZoteroPaper> papers;
  for (const auto& attachment : attachments) {
    if (!is_pdf_attachment(attachment.data)) continue;
    const ZoteroApiObject* parent = nullptr;
    if (!attachment.data.parentItem.empty()) {
      if (const auto it = index.find(attachment.data.parentItem); it != index.end()) {
        parent = it->second;
      }
    }
    papers.push_back(paper_from_attachment(attachment, parent));
  }
  return papers;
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

}  // namespace tavrin::zotero
