// The five commands as the dispatcher calls them, with their exact replies.
#include <sys/stat.h>

#include "growing_file.hpp"
#include "platform/opener.hpp"
#include "zotero_test_support.hpp"

namespace tavrin::zotero::testing {
namespace {

using Kind = platform::InvokeReply::Kind;

// Stands in for the system's opener and keeps the addresses it was given, so that no program is
// started.
class RecordingOpener final : public platform::Opener {
 public:
  // A failing call returns before it records anything, so `opened` holds successful calls only.
  support::Status open_url(const std::string& url) override {
    if (fail) return support::unexpected(std::string("no handler for zotero"));
    opened.push_back(url);
    return {};
  }
  support::Status launch(const std::vector<std::string>&) override { return {}; }
  std::vector<std::string> opened;
  bool fail = false;
};

class Commands : public ZoteroFixture {};

// The exact count would also catch a listing that asks for a further page after an empty one.
TEST_F(Commands, ListEmptyLibraryAfterThreeRequests) {
  const auto reply = finish(*app, list_zotero_papers(*app));
  EXPECT_EQ(reply.kind, Kind::Json);
  EXPECT_EQ(reply.data, R"({"collections":[],"papers":[]})");
  EXPECT_EQ(zotero.requests().size(), 3u);
}

// The two items carry one DOI in different spellings, "10.1000/ABC" and " doi:10.1000/abc ", and
// become one paper. It keeps the data of ITEM0001, which was modified later, and the collections
// of both. Of the two PDFs of that item the one with version 9 wins over version 5, and the HTML
// snapshot is left out. Alpha is listed before Beta although it was added second, and its parent
// false becomes null.
TEST_F(Commands, ListJoinsSortsAndFolds) {
  zotero.add_collection(item("COLLB001", 1, {{"name", "Beta"}, {"parentCollection", "COLLA001"}}));
  zotero.add_collection(item("COLLA001", 1, {{"name", "Alpha"}, {"parentCollection", false}}));
  zotero.add_item(item("ITEM0001", 3,
                       {{"title", "One"},
                        {"DOI", "10.1000/ABC"},
                        {"collections", {"COLLA001"}},
                        {"dateModified", "2024-05-02T00:00:00Z"}}));
  zotero.add_item(item("ITEM0002", 4,
                       {{"title", "Two"},
                        {"DOI", " doi:10.1000/abc "},
                        {"collections", {"COLLB001"}},
                        {"dateModified", "2024-05-01T00:00:00Z"}}));
  zotero.add_attachment(pdf_attachment("ATT00005", 5, "ITEM0001", {{"filename", "a.pdf"}}));
  zotero.add_attachment(pdf_attachment("ATT00009", 9, "ITEM0001", {{"filename", "b.pdf"}}));
  zotero.add_attachment(pdf_attachment("ATT00002", 2, "ITEM0002", {{"filename", "c.pdf"}}));
  zotero.add_attachment(json{{"key", "SNAP0001"},
                             {"version", 1},
                             {"data",
                              {{"itemType", "attachment"},
                               {"contentType", "text/html"},
                               {"filename", "page.html"},
                               {"parentItem", "ITEM0001"}}}});
  const auto reply = finish(*app, list_zotero_papers(*app));
  ASSERT_EQ(reply.kind, Kind::Json) << reply.data;
  EXPECT_EQ(reply.data,
            R"({"collections":[{"key":"COLLA001","name":"Alpha","parentCollection":null},)"
            R"({"key":"COLLB001","name":"Beta","parentCollection":"COLLA001"}],)"
            R"("papers":[{"itemKey":"ITEM0001","itemVersion":3,"attachmentKey":"ATT00009",)"
            R"("attachmentVersion":9,"filename":"b.pdf","title":"One","creators":[],"date":"",)"
            R"("doi":"10.1000/ABC","abstractNote":"","publicationTitle":"",)"
            R"("collections":["COLLA001","COLLB001"],"dateModified":"2024-05-02T00:00:00Z"}]})");
}

// A NUL byte would end a C string, so a reader that used one would take the page as complete and
// miss what follows. Each body with a NUL must fail as a whole, with the same text.
TEST_F(Commands, AListingPageIsReadByItsWholeLength) {
  const std::string page = "[" + item("ITEM0001", 1, {{"title", "One"}}).dump() + "," +
                           item("ITEM0002", 1, {{"title", "Two"}}).dump() + "," +
                           item("ITEM0003", 1, {{"title", "Three"}}).dump() + "]";
  const std::string bad_page =
      "无法解析 Zotero 文库数据：error decoding response body for url (" + zotero.origin() +
      "/api/users/0/items?format=json&include=data&itemType=-attachment&sort=dateModified&"
      "direction=desc&limit=100&start=0)";
  for (const char* key : {"ITEM0001", "ITEM0002", "ITEM0003"}) {
    // key + 3 skips three characters of the key, so "ITEM0001" gives "ATTM0001", again a key of
    // eight characters.
    zotero.add_attachment(pdf_attachment(std::string("ATT") + (key + 3), 1, key));
  }
  std::string inside = page;
  // Puts the NUL in place of the "T" of "Two". JSON does not allow a raw control character inside
  // a string.
  inside.replace(inside.find("Two"), 1, std::string(1, '\0'));
  const struct {
    const char* name;
    std::string body;
    bool lists;
  } cases[] = {
      {"plain", page, true},
      {"NUL after the page", page + '\0' + "junk", false},
      {"NUL last", page + '\0', false},
      {"NUL before the page", '\0' + page, false},
      {"NUL inside a title", inside, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The condition limits the scripted body to the listing of items; requests with another
    // itemType are not answered from it.
    zotero.script("/api/users/0/items",
                  Script{.body = c.body, .when_param = {{"itemType", "-attachment"}}});
    const auto reply = finish(*app, list_zotero_papers(*app));
    if (c.lists) {
      EXPECT_EQ(reply.kind, Kind::Json) << reply.data;
      // The title of the last item shows that the page was read to its end.
      EXPECT_NE(reply.data.find(R"("title":"Three")"), std::string::npos) << reply.data;
    } else {
      EXPECT_EQ(reply.kind, Kind::Error);
      EXPECT_EQ(reply.data, bad_page);
    }
  }
}

TEST_F(Commands, ListNotRunningAfterOneRequest) {
  auto bare = tavrin::testing::bare_app(temp.path() / "other");
  // Nothing listens on this port, so the first request already fails. The error names the address
  // of the first listing, which shows that the command went no further.
  const std::string dead = "http://127.0.0.1:" + std::to_string(tavrin::testing::closed_port());
  bare->manage(std::make_shared<ZoteroEndpoint>(ZoteroEndpoint::at(dead)));
  const auto reply = finish(*bare, list_zotero_papers(*bare));
  EXPECT_EQ(reply.kind, Kind::Error);
  EXPECT_EQ(reply.data, "无法连接 Zotero：error sending request for url (" + dead + "/api" +
                            "/users/0/items?format=json&include=data&itemType=-attachment&sort="
                            "dateModified&direction=desc&limit=100&start=0)");
}

// Goes through the ways a read can end, from the file's content to the file itself, the kind of
// the record and finally the form of the key. The later a step in that list, the earlier the
// command has to stop.
TEST_F(Commands, ReadAttachment) {
  const auto pdf_path = temp.path() / "paper.pdf";
  zotero.add_item(item("ITEM0001", 1, {{"title", "T"}}));
  // With no content type given, the ending of the file name decides, in upper case as well.
  zotero.add_attachment(
      pdf_attachment("ATT00001", 1, "ITEM0001", {{"contentType", ""}, {"filename", "X.PDF"}}),
      pdf_path.string());
  zotero.add_attachment(json{{"key", "SNAP0001"},
                             {"version", 1},
                             {"data", {{"itemType", "attachment"}, {"contentType", "text/html"}}}});
  struct Case {
    // The content must begin with the five bytes "%PDF-", in this case; nothing after them is
    // needed. The second row states its length of 11 because the text holds a NUL, at which a
    // plain literal would end after 9 bytes.
    std::string content;
    Kind kind;
    std::string data;
  } cases[] = {
      {"%PDF-", Kind::Bytes, "%PDF-"},
      {std::string("%PDF-1.7\n\0\xFF", 11), Kind::Bytes, std::string("%PDF-1.7\n\0\xFF", 11)},
      {"", Kind::Error, "Zotero 附件内容不是有效的 PDF。"},
      {"%PDF", Kind::Error, "Zotero 附件内容不是有效的 PDF。"},
      {"%pdf-1.7", Kind::Error, "Zotero 附件内容不是有效的 PDF。"},
  };
  for (const auto& c : cases) {
    // The same attachment is read again after each rewrite, so the reply must follow what the file
    // holds now.
    write_file(pdf_path, c.content);
    const auto reply = finish(*app, read_zotero_attachment(*app, "ATT00001"));
    EXPECT_EQ(reply.kind, c.kind) << c.content;
    EXPECT_EQ(reply.data, c.data);
  }
  // The file has to go first: it gives the "no such file" case, and mkfifo fails on a path that
  // exists.
  std::filesystem::remove(pdf_path);
  EXPECT_EQ(finish(*app, read_zotero_attachment(*app, "ATT00001")).data,
            "无法读取 Zotero PDF：No such file or directory");
  ASSERT_EQ(mkfifo(pdf_path.c_str(), 0600), 0);
  EXPECT_EQ(finish(*app, read_zotero_attachment(*app, "ATT00001")).data,
            "无法读取 Zotero PDF：not a regular file");
  // Found in the library, but it is an item and not an attachment.
  EXPECT_EQ(finish(*app, read_zotero_attachment(*app, "ITEM0001")).data,
            "所选 Zotero 附件不是 PDF 文件。");
  EXPECT_EQ(finish(*app, read_zotero_attachment(*app, "SNAP0001")).data,
            "所选 Zotero 附件不是 PDF 文件。");
  // A well-formed key, so the question does go to Zotero and its status comes back in the reply.
  EXPECT_EQ(finish(*app, read_zotero_attachment(*app, "MISSING1")).data,
            "Zotero 返回异常状态：404 Not Found");

  // With the log emptied here, the check after the loop proves that a malformed key is refused
  // before any request is sent.
  zotero.clear_log();
  // Lower case, seven characters, nine characters and a leading blank: the key must be exactly
  // right and is not trimmed.
  for (const char* key : {"att00001", "ATT0000", "ATT000011", " ATT00001"}) {
    EXPECT_EQ(finish(*app, read_zotero_attachment(*app, key)).data, "Zotero 附件标识无效。") << key;
  }
  EXPECT_TRUE(zotero.requests().empty());
}

// The file gains its second part while the command reads it. The reply must hold both, so a size
// taken at the start cannot be used as the end.
TEST_F(Commands, AnAttachmentThatGrowsWhileItIsReadIsAnsweredWhole) {
  const auto pdf_path = temp.path() / "growing.pdf";
  zotero.add_attachment(pdf_attachment("ATT00001", 1, ""), pdf_path.string());
  const std::string head = "%PDF-1.7\n" + std::string(3 << 20, 'a');
  const std::string tail = std::string(1 << 20, 'b') + "%%EOF";
  // Has to stay alive until the command has answered, since it is what makes the file grow.
  GrowingFile file(pdf_path, head, tail);
  if (!file.available()) GTEST_SKIP() << "fanotify permission events are not available";
  const auto reply = finish(*app, read_zotero_attachment(*app, "ATT00001"));
  // Cuts the message to 200 characters, as the data may be some 4 MiB long. The last check
  // compares with == inside EXPECT_TRUE for the same reason: EXPECT_EQ would print both texts.
  EXPECT_EQ(reply.kind, Kind::Bytes) << reply.data.substr(0, 200);
  EXPECT_EQ(reply.data.size(), head.size() + tail.size());
  EXPECT_TRUE(reply.data == head + tail);
}

// The status is 200, so only the body can be at fault: "data" may be absent but not null. The
// reply names the address and not the detail of the fault.
TEST_F(Commands, ReadAttachmentBadItemBody) {
  zotero.script("/api/users/0/items/ATT00001", {.status = 200, .body = R"({"data":null})"});
  EXPECT_EQ(finish(*app, read_zotero_attachment(*app, "ATT00001")).data,
            "无法解析 Zotero 文库数据：error decoding response body for url (" +
                api("/users/0/items/ATT00001?format=json&include=data") + ")");
}

// The candidate's digests are not those of the file, so the match ends well with an empty list; no
// match is not an error.
TEST_F(Commands, MatchThroughTheCommand) {
  const auto path = temp.path() / "m.pdf";
  write_file(path, "%PDF-match-command");
  zotero.add_item(item("ITEMCMD1", 1, {{"dateModified", "2024"}}));
  zotero.add_attachment(pdf_attachment("ATTCMD01", 1, "ITEMCMD1"), path.string());
  const auto candidates = read_candidates(json::parse(
      R"([["p1","3c6f6ad0a4f5fd1c1cbaf4d0b3a0ccd5","0000000000000000000000000000000000000000"]])"));
  ASSERT_TRUE(candidates);
  EXPECT_EQ(finish(*app, match_zotero_papers(*app, *candidates)).data, "[]");
  // One more than the 100 allowed. Blank candidates are enough, because the number alone is
  // refused.
  EXPECT_EQ(finish(*app, match_zotero_papers(*app, std::vector<TavrinPaperHash>(101))).data,
            "单次最多匹配当前页 100 篇文献。");
}

TEST_F(Commands, OpenItem) {
  auto opener = std::make_shared<RecordingOpener>();
  // Registered under the interface, which is why the type is spelled out; deduction would take the
  // recording class. The test keeps its own pointer to look at the calls.
  app->manage<platform::Opener>(opener);
  // This command gives its reply directly, without the finish() that the others need.
  EXPECT_EQ(open_zotero_item(*app, "QX7K2M9P").data, "null");
  EXPECT_EQ(opener->opened, std::vector<std::string>{"zotero://select/library/items/QX7K2M9P"});
  const auto bad = open_zotero_item(*app, "qx7k2m9p");
  EXPECT_EQ(bad.kind, Kind::Error);
  EXPECT_EQ(bad.data, "Zotero 附件标识无效。");
  // With no program for "zotero" links the page still hears null; only standard error is told.
  opener->fail = true;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(open_zotero_item(*app, "QX7K2M9P").data, "null");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Tavrin Desktop] failed to open zotero://select/library/items/QX7K2M9P: "
            "no handler for zotero\n");
  // Still the one address from the start: the malformed key never reached the opener, which would
  // have recorded it, and the failing call left no entry.
  EXPECT_EQ(opener->opened.size(), 1u);
}

}  // namespace
}  // namespace tavrin::zotero::testing
