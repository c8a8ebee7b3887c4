// Pages of Zotero listings, as its local interface answers them: the input is cut at 0xFF bytes
// into an item page, an attachment page and a collection page. A page that reads must be a JSON
// array, each object of it must read alone as it read in the page, and the library made from
// the three pages must keep the paper rules.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "fuzzing.hpp"
#include "support/json_writer.hpp"
#include "zotero/api_records.hpp"
#include "zotero/item_utilities.hpp"
#include "zotero/paper_order.hpp"
#include "zotero/papers.hpp"

namespace zotero = tavrin::zotero;
using tavrin::fuzzing::require;

namespace {

auto fields_of(const zotero::ZoteroCreator& c) { return std::tie(c.firstName, c.lastName, c.name); }

bool same(const zotero::ZoteroApiObject& a, const zotero::ZoteroApiObject& b) {
  const auto& x = a.data;
  const auto& y = b.data;
  return a.key == b.key && a.version == b.version &&
         std::tie(x.itemType, x.name, x.title, x.date, x.DOI, x.abstractNote, x.publicationTitle,
                  x.collections, x.parentItem, x.parentCollection, x.contentType, x.filename,
                  x.dateModified) == std::tie(y.itemType, y.name, y.title, y.date, y.DOI,
                                              y.abstractNote, y.publicationTitle, y.collections,
                                              y.parentItem, y.parentCollection, y.contentType,
                                              y.filename, y.dateModified) &&
         std::equal(x.creators.begin(), x.creators.end(), y.creators.begin(), y.creators.end(),
                    [](const auto& c, const auto& d) { return fields_of(c) == fields_of(d); });
}

// A page that reads is a JSON array with one element per object, and each element, on its own,
// is the body of a single-item answer that reads to the same object.
std::vector<zotero::ZoteroApiObject> read_page(std::string_view body) {
  (void)zotero::read_api_object(body);
  auto page = zotero::read_api_page(body);
  if (!page) return {};
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  require(parsed.is_array() && parsed.size() == page->size(), "a page is a JSON array");
  for (std::size_t i = 0; i < page->size(); ++i) {
    const auto alone = zotero::read_api_object(parsed[i].dump());
    require(alone.has_value() && same(*alone, (*page)[i]), "an object reads alone as in a page");
  }
  return std::move(*page);
}

void check_library(const std::vector<zotero::ZoteroApiObject>& items,
                   const std::vector<zotero::ZoteroApiObject>& attachments,
                   const std::vector<zotero::ZoteroApiObject>& collections) {
  auto papers = zotero::build_papers(items, attachments);
  require(static_cast<std::size_t>(std::count_if(
              attachments.begin(), attachments.end(),
              [](const auto& a) { return zotero::is_pdf_attachment(a.data); })) == papers.size(),
          "one paper per PDF attachment");
  zotero::sort_papers(papers);
  require(std::is_sorted(papers.begin(), papers.end(), zotero::paper_comes_before),
          "papers are in their order");

  zotero::ZoteroLibrary library;
  const auto folded = zotero::deduplicate_papers(papers);
  library.papers.assign(folded.begin(), folded.end());
  std::unordered_set<std::string> keys;
  for (const auto& paper : library.papers) {
    require(keys.insert(zotero::deduplication_key(paper)).second, "one paper per work");
  }
  for (const auto& object : collections) {
    library.collections.push_back(zotero::collection_from_object(object));
    const auto& parent = library.collections.back().parentCollection;
    require(!parent || !parent->empty(), "a parent collection is a key or nothing");
  }

  const std::string text = tavrin::support::to_compact_json(to_json(library));
  require(zotero::library_json(library) == text, "the answer is written as the tree would be");
  const auto answer = nlohmann::json::parse(text, nullptr, false);
  require(answer.is_object() && answer["papers"].size() == library.papers.size() &&
              answer["collections"].size() == collections.size(),
          "the answer is the library's JSON");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto pages = tavrin::fuzzing::split_parts(tavrin::fuzzing::text_of(data, size), 3);
  const auto items = read_page(pages[0]);
  const auto attachments = read_page(pages[1]);
  const auto collections = read_page(pages[2]);
  check_library(items, attachments, collections);
  return 0;
}
