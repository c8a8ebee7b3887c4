/*
 * Checks how Zotero API objects turn into papers, collections and JSON. Small helpers build the
 * objects, which are then joined to their parent items either singly or as whole lists. Many
 * expectations are exact JSON text, so field order and nulls count as much as values. The last
 * test requires the direct library writer to produce the same bytes as serialising the full JSON
 * tree.
 */
#include "zotero/papers.hpp"

#include <gtest/gtest.h>

#include "support/json_writer.hpp"

namespace tavrin::zotero {
namespace {

ZoteroApiObject object(std::string key, std::uint64_t version, ZoteroApiData data) {
  return ZoteroApiObject{std::move(key), version, std::move(data)};
}

// With no arguments this is a standalone PDF. The content type is what lets it through
// build_papers; the file name may be empty.
ZoteroApiData pdf(std::string parent = "", std::string filename = "a.pdf") {
  ZoteroApiData d;
  d.itemType = "attachment";
  d.contentType = "application/pdf";
  d.parentItem = std::move(parent);
  d.filename = std::move(filename);
  return d;
}

TEST(Papers, JoinedToParent) {
  ZoteroApiData parent_data;
  parent_data.title = "  Deep Nets ";
  // The third part is a whole name and is used trimmed. Otherwise the first two parts are trimmed
  // and joined by one space, and a missing part leaves no stray space. The last creator is blank
  // throughout and is dropped, so four entries give three names.
  parent_data.creators = {
      {"", "", " Study Group "}, {" Ann ", " Example ", ""}, {"", "Sample", ""}, {" ", " ", " "}};
  parent_data.date = "2024";
  // The DOI is carried over exactly as stored, spaces and prefix included; deduplication_key
  // normalises it when papers are compared.
  parent_data.DOI = " doi:10.1/X ";
  parent_data.abstractNote = "abs";
  parent_data.publicationTitle = "J";
  parent_data.collections = {"C1", "C2"};
  parent_data.dateModified = "2024-05-01T08:00:00Z";
  const auto parent = object("ITEM0001", 5, parent_data);
  auto a = pdf("ITEM0001", "  My File.PDF ");
  // These attachment values differ from the parent's so that a leak would show in the JSON. The
  // date is the later of the two, which proves that the parent's date is taken rather than the
  // newest.
  a.title = "ignored";
  a.collections = {"CX"};
  a.dateModified = "2030-01-01T00:00:00Z";
  const auto paper = paper_from_attachment(object("ATT00001", 9, a), &parent);
  EXPECT_EQ(support::to_compact_json(to_json(paper)),
            R"({"itemKey":"ITEM0001","itemVersion":5,"attachmentKey":"ATT00001",)"
            R"("attachmentVersion":9,"filename":"My File.PDF","title":"Deep Nets",)"
            R"("creators":["Study Group","Ann Example","Sample"],"date":"2024",)"
            R"("doi":" doi:10.1/X ","abstractNote":"abs","publicationTitle":"J",)"
            R"("collections":["C1","C2"],"dateModified":"2024-05-01T08:00:00Z"})");
}

TEST(Papers, TitleAndFileNameFallbacks) {
  ZoteroApiData blank;
  blank.title = " \t ";
  const auto parent = object("ITEM0001", 1, blank);
  // A blank file name is replaced by the chosen title plus ".pdf". The parent's title is blank
  // too, so that title comes from the attachment, trimmed: "  Preprint " becomes "Preprint.pdf".
  auto a = pdf("ITEM0001", "  ");
  a.title = "  Preprint ";
  const auto p1 = paper_from_attachment(object("ATT00001", 2, a), &parent);
  EXPECT_EQ(p1.title, "Preprint");
  EXPECT_EQ(p1.filename, "Preprint.pdf");
  EXPECT_EQ(p1.itemKey, "ITEM0001");
  // With both titles blank there is no name left to use, and the file name is the bare extension.
  a.title = "";
  EXPECT_EQ(paper_from_attachment(object("ATT00001", 2, a), &parent).filename, ".pdf");
}

TEST(Papers, StandaloneAndUnknownParent) {
  // This parent key matches no entry in the item list. The attachment is then kept as its own
  // item: its key and version fill both pairs of fields, and its title, collections and date are
  // used.
  auto a = pdf("MISSING1");
  a.title = "Solo";
  a.collections = {"C9"};
  a.dateModified = "2024-01-01T00:00:00Z";
  ZoteroApiData other;
  other.title = "Other";
  const std::vector<ZoteroApiObject> items = {object("ITEM0001", 1, other)};
  const std::vector<ZoteroApiObject> attachments = {object("ATT00001", 4, a)};
  const auto papers = build_papers(items, attachments);
  ASSERT_EQ(papers.size(), 1u);
  EXPECT_EQ(support::to_compact_json(to_json(papers[0])),
            R"({"itemKey":"ATT00001","itemVersion":4,"attachmentKey":"ATT00001",)"
            R"("attachmentVersion":4,"filename":"a.pdf","title":"Solo","creators":[],"date":"",)"
            R"("doi":"","abstractNote":"","publicationTitle":"","collections":["C9"],)"
            R"("dateModified":"2024-01-01T00:00:00Z"})");
}

TEST(Papers, OnlyPdfAttachmentsLaterDuplicateKeyWins) {
  ZoteroApiData first, second;
  first.title = "First";
  second.title = "Second";
  // Both items share a key, and the later one replaces the earlier, hence the title "Second"
  // below.
  const std::vector<ZoteroApiObject> items = {object("ITEM0001", 1, first),
                                              object("ITEM0001", 2, second)};
  // The snapshot has a valid parent and sits between two PDFs, so the result also shows that
  // skipping it leaves the order of the others unchanged.
  auto snapshot = pdf("ITEM0001", "page.html");
  snapshot.contentType = "text/html";
  const std::vector<ZoteroApiObject> attachments = {object("ATT00001", 5, pdf("ITEM0001")),
                                                    object("SNAP0001", 6, snapshot),
                                                    object("ATT00002", 9, pdf("ITEM0001", ""))};
  const auto papers = build_papers(items, attachments);
  ASSERT_EQ(papers.size(), 2u);
  EXPECT_EQ(papers[0].attachmentKey, "ATT00001");
  EXPECT_EQ(papers[0].title, "Second");
  EXPECT_EQ(papers[1].attachmentKey, "ATT00002");
  EXPECT_EQ(papers[1].filename, "Second.pdf");
}

TEST(Papers, EveryPdfOfOneItemGetsTheItemsFieldsAndItsOwnTitle) {
  ZoteroApiData untitled;
  untitled.creators = {{"", "", "Group"}};
  untitled.DOI = "10.1/x";
  untitled.collections = {"C1"};
  untitled.dateModified = "2024-01-01T00:00:00Z";
  ZoteroApiData titled = untitled;
  titled.title = "Work";
  const std::vector<ZoteroApiObject> items = {object("ITEM0001", 3, untitled),
                                              object("ITEM0002", 4, titled)};
  std::vector<ZoteroApiObject> attachments;
  // The attachments come in blocks of three for each parent, in item order, so attachment i
  // belongs to items[i / 3]: index 4 gives items[1], which is ITEM0002. Their file names are empty
  // and so must follow the titles.
  for (const char* parent : {"ITEM0001", "ITEM0002"}) {
    for (const char* title : {"First", "Second", ""}) {
      auto a = pdf(parent, "");
      a.title = title;
      attachments.push_back(object(std::string(parent) + title, 1, a));
    }
  }
  const auto papers = build_papers(items, attachments);
  ASSERT_EQ(papers.size(), 6u);
  // The untitled item leaves each attachment its own title, and a title taken from one must not
  // stick to its siblings. The titled item overrides all three.
  const char* titles[] = {"First", "Second", "", "Work", "Work", "Work"};
  for (std::size_t i = 0; i < papers.size(); ++i) {
    SCOPED_TRACE(i);
    // Joining one pair directly serves as the reference for what the list version must produce.
    auto expected = paper_from_attachment(attachments[i], &items[i / 3]);
    EXPECT_EQ(papers[i].title, titles[i]);
    EXPECT_EQ(papers[i].filename, std::string(titles[i]) + ".pdf");
    EXPECT_EQ(support::to_compact_json(to_json(papers[i])),
              support::to_compact_json(to_json(expected)));
  }
}

TEST(Collections, ParentCollectionTable) {
  struct Case {
    // Kept as raw JSON because the field can hold more than strings; Zotero sends false for a
    // top-level collection. Only a non-empty string counts as a parent, and the other rows give
    // null.
    nlohmann::json parent;
    const char* expected;
  } cases[] = {
      {false, R"({"key":"COLL0001","name":" Name ","parentCollection":null})"},
      {nullptr, R"({"key":"COLL0001","name":" Name ","parentCollection":null})"},
      {"", R"({"key":"COLL0001","name":" Name ","parentCollection":null})"},
      {5, R"({"key":"COLL0001","name":" Name ","parentCollection":null})"},
      {"PARENT01", R"({"key":"COLL0001","name":" Name ","parentCollection":"PARENT01"})"},
  };
  for (const auto& c : cases) {
    ZoteroApiData d;
    // Unlike a paper's title, a collection's name keeps its outer spaces.
    d.name = " Name ";
    d.parentCollection = c.parent;
    EXPECT_EQ(support::to_compact_json(to_json(collection_from_object(object("COLL0001", 1, d)))),
              c.expected);
  }
}

TEST(Library, WrittenRecordByRecordAsTheWholeTreeWouldBe) {
  ZoteroLibrary library;
  // An empty library still writes both arrays, so readers find the two fields in either case.
  EXPECT_EQ(library_json(library), R"({"collections":[],"papers":[]})");
  EXPECT_EQ(library_json(library), support::to_compact_json(to_json(library)));
  ZoteroApiData d;
  // Quotes, backslashes, control characters and invalid UTF-8 are where two JSON writers are
  // likely to differ, so such text is placed in names, titles, creators and file names.
  d.name = "Quote \" back \\ tab \t nul \x01 bad \xff\xfe end";
  d.parentCollection = "P";
  library.collections = {collection_from_object(object("C1", 1, d)),
                         collection_from_object(object("C2", 1, ZoteroApiData{}))};
  // A complete three-byte character is followed by a lone lead byte, so the string ends in the
  // middle of a sequence.
  auto a = pdf("", "\xe6\x96\x87 \xc3");
  a.title = "Line\nbreak \u2028";
  a.collections = {"C1", ""};
  ZoteroApiData item;
  item.title = "T\u00e9 \"x\"";
  item.creators = {{"", "", "Q\"uote"}, {"", "", "\x1f\xc3\xa9"}, {"", "", "bad \xc3("}};
  item.collections = {"C1", "C2"};
  item.DOI = "10.1/\\";
  const auto parent = object("I1", 0, item);
  // The papers cover both joins, with and without a parent. The second carries the largest 64-bit
  // version, which would come out wrong if it passed through a signed integer or a double.
  library.papers = {paper_from_attachment(object("A1", 3, a), nullptr),
                    paper_from_attachment(object("A2", 18446744073709551615u, pdf()), nullptr),
                    paper_from_attachment(object("A3", 10, pdf("I1")), &parent)};
  EXPECT_EQ(library_json(library), support::to_compact_json(to_json(library)));
}

}  // namespace
}  // namespace tavrin::zotero
