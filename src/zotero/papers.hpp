#pragma once
// The paper, collection and library records answered to the page, and how they are made
// from Zotero's objects.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/json_writer.hpp"
#include "zotero/api_records.hpp"

namespace tavrin::zotero {

struct ZoteroPaper {
  std::string itemKey;
  std::uint64_t itemVersion = 0;
  std::string attachmentKey;
  std::uint64_t attachmentVersion = 0;
  std::string filename;
  std::string title;
  std::vector<std::string> creators;
  std::string date;
  std::string doi;
  std::string abstractNote;
  std::string publicationTitle;
  std::vector<std::string> collections;
  std::string dateModified;
};

struct ZoteroCollection {
  std::string key;
  std::string name;
  std::optional<std::string> parentCollection;
};

struct ZoteroLibrary {
  std::vector<ZoteroCollection> collections;
  // A deque: the list grows and is folded without ever being moved whole into a larger block.
  std::deque<ZoteroPaper> papers;
};

ZoteroPaper paper_from_attachment(const ZoteroApiObject& attachment, const ZoteroApiObject* parent);

ZoteroCollection collection_from_object(ZoteroApiObject object);

// The library built while its listings arrive, regular items first, then attachments, then
// collections. It keeps what the answer needs of each object, not the objects: of an item the
// fields its papers take from it, of a PDF attachment its paper, of a collection its record.
class LibraryBuilder {
 public:
  // Each takes the object over: its texts move into the records.
  void add_item(ZoteroApiObject item);  // a later key replaces an earlier one
  void add_attachment(ZoteroApiObject attachment);
  void add_collection(ZoteroApiObject collection);
  // One paper per PDF attachment so far, in the attachments' order.
  const std::deque<ZoteroPaper>& papers() const { return papers_; }
  // The papers sorted and folded, with the collections; the builder is left empty.
  ZoteroLibrary finish();

 private:
  // An item's fields wait here until its first paper takes them over; its later papers copy
  // them from that paper, so that no item's fields are held twice.
  struct Parent {
    std::unique_ptr<ZoteroPaper> fields;  // empty once the first paper has them
    std::size_t first_paper = 0;
    bool untitled = false;  // its papers are then titled after their attachments
  };
  std::unordered_map<std::string, Parent> parents_;  // by item key
  std::deque<ZoteroPaper> papers_;
  std::vector<ZoteroCollection> collections_;
};

// One paper per PDF attachment, in the attachments' order, joined to its listed parent.
std::vector<ZoteroPaper> build_papers(const std::vector<ZoteroApiObject>& items,
                                      const std::vector<ZoteroApiObject>& attachments);

support::OrderedJson to_json(const ZoteroPaper& paper);
support::OrderedJson to_json(const ZoteroCollection& collection);
support::OrderedJson to_json(const ZoteroLibrary& library);

// The compact JSON text of to_json(library), written straight from the records: never a tree
// of the whole library, nor of one record.
std::string library_json(const ZoteroLibrary& library);

}  // namespace tavrin::zotero
