// The five Zotero commands through the whole program: the access judgement, the argument
// decoding and the bridge, against a fake Zotero in this process.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "desktop_shell/channel.hpp"
#include "desktop_shell/main_window.hpp"
#include "desktop_shell/startup.hpp"
#include "fixtures/zotero/fake_zotero.hpp"
#include "platform/headless/headless_opener.hpp"
#include "support_headless/headless_fixture.hpp"
#include "support_headless/program_fixture.hpp"
#include "zotero/zotero.hpp"

namespace tavrin::desktop_shell {
namespace {

using nlohmann::json;
using platform::InvokeBody;
using platform::InvokeReply;
using platform::headless::HeadlessApp;
using platform::headless::HeadlessLaunch;
using platform::headless::HeadlessOpener;
using tavrin::testing::FakeZotero;

// Takes raw text rather than a JSON value, so tests can fix the exact form of the arguments,
// including wrong ones.
InvokeBody body(std::string text) { return {InvokeBody::Kind::Json, std::move(text)}; }

// The version sits beside `data`, while the item type belongs inside it. `data` is taken by value,
// so adding the type leaves the caller's object alone.
json item(const std::string& key, int version, json data) {
  data["itemType"] = "journalArticle";
  return {{"key", key}, {"version", version}, {"data", std::move(data)}};
}

// `parentItem` is what ties the attachment to its paper; the listing joins the two into one entry.
json pdf(const std::string& key, int version, const std::string& parent, const std::string& name) {
  return {{"key", key},
          {"version", version},
          {"data",
           {{"itemType", "attachment"},
            {"contentType", "application/pdf"},
            {"parentItem", parent},
            {"filename", name}}}};
}

// The content and digests of the one PDF the library holds.
constexpr const char* kPdfBytes = "%PDF-1.4\nintegration paper\n";
// Both digests are those of kPdfBytes, so a change to that text needs new values here or the
// matching test finds nothing.
constexpr const char* kPdfMd5 = "3996337d8e384ae628bb922e4d2450bb";
constexpr const char* kPdfSha1 = "44d7a5739e0dcffeb87d98d55d1b196a6dd43b6e";

// Every test starts with a running fake Zotero and a library of one collection, one paper and its
// PDF. The program runs on the public channel only.
class ZoteroCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake must be listening before the launch, because the hook below reads its origin.
    ASSERT_TRUE(zotero.start());
    override_host_settings_for_tests({"public", "tavrin.test", "tavrin-qa.quenlo.test"});
    Program program = make_program(testing::shared_app_context());
    launched = platform::headless::launch(
        program.config, program.handlers, tavrin::testing::test_process(),
        {tavrin::testing::user_paths_in(temp.path()), runtime, [this](HeadlessApp& app) {
           // The explicit type registers the fake under the Opener interface. The test keeps its
           // own handle to inspect what was opened and to arm failures.
           app.manage<platform::Opener>(opener);
           (void)tavrin::testing::hold_update_monitor(app);
           // Points the bridge at the fake's origin instead of a Zotero on the machine running the
           // tests.
           app.manage(std::make_shared<zotero::ZoteroEndpoint>(
               zotero::ZoteroEndpoint::at(zotero.origin())));
         }});
    ASSERT_FALSE(launched.exit_code) << launched.fatal;
    app = launched.app.get();

    pdf_path = temp.path() / "paper.pdf";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before any
    // read. Binary mode keeps the line ends as they are, which the digests depend on.
    std::ofstream(pdf_path, std::ios::binary) << kPdfBytes;
    // A top-level collection has false as its parent here; the listing turns that into null.
    zotero.add_collection({{"key", "COLLZ001"},
                           {"version", 1},
                           {"data", {{"name", "Reading"}, {"parentCollection", false}}}});
    // No abstract and no publication title are given, so the listing must fill both with empty
    // strings.
    zotero.add_item(item("ITEMZ001", 7,
                         {{"title", "Integration"},
                          {"creators", {{{"creatorType", "author"}, {"name", "Ada Lovelace"}}}},
                          {"date", "2024"},
                          {"DOI", "https://doi.org/10.1000/XYZ"},
                          {"collections", {"COLLZ001"}},
                          {"dateModified", "2024-06-01T10:00:00Z"}}));
    zotero.add_attachment(pdf("ATTZ0001", 8, "ITEMZ001", "paper.pdf"), pdf_path.string());
  }
  void TearDown() override {
    // The program stops before the settings are restored, and before the fake and the folder are
    // destroyed along with the fixture.
    launched = {};
    override_host_settings_for_tests(HostSettings::from_build());
  }

  InvokeReply call(const std::string& command, std::string args = "{}",
                   const std::string& webview = kMainContentLabel) {
    auto reply = app->invoke(webview, command, body(std::move(args)));
    // The loop has to keep running while the reply is pending, so the future is only polled and
    // get() is called after it is ready.
    EXPECT_TRUE(app->pump_until([&] {
      return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    })) << command;
    return reply.get();
  }

  // Compares the data as exact text, so the key order of a JSON reply is part of what is tested.
  static void expect(const InvokeReply& reply, InvokeReply::Kind kind, const std::string& data) {
    EXPECT_EQ(reply.kind, kind) << reply.data;
    EXPECT_EQ(reply.data, data);
  }

  tavrin::testing::TempFolder temp;
  // Declared ahead of `launched`, so the fake outlives the program that sends requests to it.
  FakeZotero zotero;
  std::filesystem::path pdf_path;
  std::shared_ptr<platform::Runtime> runtime = std::make_shared<platform::Runtime>(2, 2);
  std::shared_ptr<HeadlessOpener> opener = std::make_shared<HeadlessOpener>();
  HeadlessLaunch launched;
  HeadlessApp* app = nullptr;
};

using Kind = InvokeReply::Kind;

TEST_F(ZoteroCommands, StatusFromEveryPageOfTheProgram) {
  const std::string connected =
      R"({"running":true,"apiEnabled":true,"version":"7.0.15","apiVersion":"3",)"
      R"("message":"已连接本机 Zotero。"})";
  // The status may be asked for from the content page and from the toolbar.
  for (const char* webview : {kMainContentLabel, kMainToolbarLabel}) {
    expect(call("get_zotero_status", "{}", webview), Kind::Json, connected);
  }
  // Zotero still runs and still tells its version, so only `apiEnabled` and the message change.
  zotero.set_api_enabled(false);
  expect(call("get_zotero_status"), Kind::Json,
         R"({"running":true,"apiEnabled":false,"version":"7.0.15","apiVersion":"3",)"
         R"("message":"已检测到 Zotero，但尚未允许本机其他应用读取文库。"})");
}

TEST_F(ZoteroCommands, ListPapers) {
  // One entry combines paper and attachment, each with its own key and version: 7 for the item and
  // 8 for the PDF. The DOI stays in the link form in which it was stored.
  expect(call("list_zotero_papers"), Kind::Json,
         R"({"collections":[{"key":"COLLZ001","name":"Reading","parentCollection":null}],)"
         R"("papers":[{"itemKey":"ITEMZ001","itemVersion":7,"attachmentKey":"ATTZ0001",)"
         R"("attachmentVersion":8,"filename":"paper.pdf","title":"Integration",)"
         R"("creators":["Ada Lovelace"],"date":"2024","doi":"https://doi.org/10.1000/XYZ",)"
         R"("abstractNote":"",)"
         R"("publicationTitle":"","collections":["COLLZ001"],)"
         R"("dateModified":"2024-06-01T10:00:00Z"}]})");
}

TEST_F(ZoteroCommands, MatchInBothCandidateForms) {
  // The reply repeats the candidate's paper id and digests and adds the two keys found for them,
  // so both candidate forms must give this same text.
  const std::string match = std::string(R"([{"paperId":"p-1","itemKey":"ITEMZ001",)") +
                            R"("attachmentKey":"ATTZ0001","md5":")" + kPdfMd5 + R"(","sha1":")" +
                            kPdfSha1 + R"("}])";
  expect(call("match_zotero_papers", std::string(R"({"candidates":[{"paperId":"p-1","md5":")") +
                                         kPdfMd5 + R"(","sha1":")" + kPdfSha1 + R"("}]})"),
         Kind::Json, match);
  // The array form has no names, so its order is fixed: paper id, MD5, SHA-1.
  expect(call("match_zotero_papers",
              std::string(R"({"candidates":[["p-1",")") + kPdfMd5 + R"(",")" + kPdfSha1 + "\"]]}"),
         Kind::Json, match);
  expect(call("match_zotero_papers", R"({"candidates":[]})"), Kind::Json, "[]");

  std::string many = R"({"candidates":[)";
  // Builds 101 candidates, one above the limit of 100. The comma is left out before the first,
  // where `i` is 0.
  for (int i = 0; i < 101; ++i) many += std::string(i ? "," : "") + R"(["p","m","s"])";
  expect(call("match_zotero_papers", many + "]}"), Kind::Error, "单次最多匹配当前页 100 篇文献。");
}

// Each row breaks the decoding at another depth: the missing key, the wrong container, a missing
// field, a short array and a field of the wrong type. The prefix is the same for all of them.
TEST_F(ZoteroCommands, CandidateArgumentErrors) {
  struct Case {
    std::string args;
    std::string reason;
  } cases[] = {
      {R"({})", "command match_zotero_papers missing required key candidates"},
      {R"({"candidates":{"paperId":"p"}})", "invalid type: map, expected a sequence"},
      {R"({"candidates":[{"paperId":"p","md5":"m"}]})", "missing field `sha1`"},
      {R"({"candidates":[["p","m"]]})",
       "invalid length 2, expected struct TavrinPaperHash with 3 elements"},
      {R"({"candidates":[{"paperId":"p","md5":5,"sha1":"s"}]})",
       "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    expect(call("match_zotero_papers", c.args), Kind::Error,
           "invalid args `candidates` for command `match_zotero_papers`: " + c.reason);
  }
  // The fixture's start sends no requests either, so the count is zero overall.
  EXPECT_EQ(zotero.requests().size(), 0u) << "refused before Zotero is asked";
}

TEST_F(ZoteroCommands, ReadAttachment) {
  // The content comes back as raw bytes rather than JSON.
  expect(call("read_zotero_attachment", R"({"attachmentKey":"ATTZ0001"})"), Kind::Bytes, kPdfBytes);
  // A well-formed key that names the paper itself passes the key check and fails on the type,
  // whereas the lower-case key below is refused as malformed.
  expect(call("read_zotero_attachment", R"({"attachmentKey":"ITEMZ001"})"), Kind::Error,
         "所选 Zotero 附件不是 PDF 文件。");
  expect(call("read_zotero_attachment", R"({"attachmentKey":"attz0001"})"), Kind::Error,
         "Zotero 附件标识无效。");
  expect(call("read_zotero_attachment", R"({"attachmentKey":7})"), Kind::Error,
         "invalid args `attachmentKey` for command `read_zotero_attachment`: invalid type: "
         "integer `7`, expected a string");
}

TEST_F(ZoteroCommands, OpenItemGoesToTheSystemOpener) {
  expect(call("open_zotero_item", R"({"itemKey":"ITEMZ001"})"), Kind::Json, "null");
  expect(call("open_zotero_item", R"({"itemKey":"../x"})"), Kind::Error, "Zotero 附件标识无效。");
  // A failing opener does not turn into an error for the page: the reply below is still null.
  opener->fail_next("no handler");
  expect(call("open_zotero_item", R"({"itemKey":"ITEMZ001"})"), Kind::Json, "null");
  // One entry for three calls: the malformed key never reached the opener, and the failed attempt
  // was not recorded.
  EXPECT_EQ(opener->opened(), std::vector<std::string>{"zotero://select/library/items/ITEMZ001"});
}

TEST_F(ZoteroCommands, ForeignPagesAreRefusedBeforeZoteroIsAsked) {
  auto content = app->headless_webview(kMainContentLabel);
  const struct {
    const char* command;
    const char* args;
  } commands[] = {
      {"get_zotero_status", "{}"},
      {"list_zotero_papers", "{}"},
      {"match_zotero_papers", R"({"candidates":[]})"},
      {"read_zotero_attachment", R"({"attachmentKey":"ATTZ0001"})"},
      {"open_zotero_item", R"({"itemKey":"ITEMZ001"})"},
  };
  for (const char* page : {"https://elsewhere.test/papers", "http://127.0.0.1:3001/"}) {
    ASSERT_TRUE(content->navigate(page));
    for (const auto& c : commands) {
      expect(call(c.command, c.args), Kind::Error,
             std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
  EXPECT_EQ(zotero.requests().size(), 0u);
  EXPECT_TRUE(opener->opened().empty());

  // The same webview is accepted again once it shows a permitted page, so the judgement follows
  // the current address and not the label alone.
  ASSERT_TRUE(content->navigate("http://localhost:3001/papers"));
  EXPECT_EQ(call("get_zotero_status").kind, Kind::Json);
}

}  // namespace
}  // namespace tavrin::desktop_shell
