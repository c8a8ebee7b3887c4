// The real program, a fake Zotero on 127.0.0.1:23119 and a loopback page standing in for the web
// application: the page lists the library, matches a paper by its digests, reads the PDF and
// opens the item, and reports what it got.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "e2e/harness/e2e_driver.hpp"
#include "fixtures/zotero/fake_zotero.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

using nlohmann::json;
using tavrin::e2e::ProgramRun;
using tavrin::testing::FakeZotero;
using namespace std::chrono_literals;

constexpr int kZoteroPort = 23119;
constexpr int kPagePort = 3001;
// The length and head the test expects from the read come from these bytes: 9 in the first line
// and 17 in the second give 26, and the first 8 are "%PDF-1.4". The two digests below go with
// them, so a change to the text needs new digests or the match finds nothing.
constexpr const char* kPdfBytes = "%PDF-1.4\nend-to-end paper\n";
constexpr const char* kPdfMd5 = "b467cdadafcdab45d14991c9f858cb41";
constexpr const char* kPdfSha1 = "cee6a5f2e1541a7d1904be5c5d6d25de85c44cbc";

// Runs the five calls in order and reports each outcome; a refusal is reported, not thrown.
std::string page() {
  // The literal is cut in two so the digests can be spliced into the first candidate. The second
  // candidate is an array, not an object, with digests no file here has, and must not appear in
  // the answer. `settle` gets a call already under way, sends a beacon naming the step, then turns
  // the outcome into {ok} or {error}, so one refusal does not stop the later steps.
  return std::string(R"HTML(<!doctype html><meta charset="utf-8"><title>papers</title><script>
const beacon = (what) => fetch('/beacon?' + new URLSearchParams({ what })).catch(() => {});
addEventListener('load', async () => { try {
  const ipc = window.__TAVRIN_SHELL_IPC__;
  if (!ipc) return beacon('no ipc at ' + location.href);
  const settle = (p, step) => (beacon(step), p).then((ok) => ({ ok }), (error) => ({ error: String(error) }));
  const out = {};
  out.status = await settle(ipc.invoke('get_zotero_status', {}), 'get_zotero_status');
  out.list = await settle(ipc.invoke('list_zotero_papers', {}), 'list_zotero_papers');
  out.match = await settle(ipc.invoke('match_zotero_papers', { candidates: [
    { paperId: 'web-1', md5: ')HTML") +
         kPdfMd5 + "', sha1: '" + kPdfSha1 + R"HTML(' },
    ['web-2', '00000000000000000000000000000000', '0000000000000000000000000000000000000000'],
  ] }), 'match_zotero_papers');
  out.open = await settle(ipc.invoke('open_zotero_item', { itemKey: 'ITEME2E1' }), 'open_zotero_item');
  const read = await settle(ipc.invoke('read_zotero_attachment', { attachmentKey: 'ATTE2E01' }), 'read_zotero_attachment');
  out.read = read.error ? read : {
    length: read.ok.byteLength,
    head: new TextDecoder().decode(new Uint8Array(read.ok).slice(0, 8)),
  };
  await ipc.invoke('e2e_report', { zotero: out });
} catch (error) { beacon('page: ' + String(error)); } });
</script><h1>papers</h1>)HTML";
}

// The fixture page on 127.0.0.1:3001, served until the test ends however it ends.
class PageServer {
 public:
  bool start() {
    // Any path gets the same page, so a beacon is answered too; its sender ignores the body and
    // only the record in `served_` matters.
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // Handlers run on the server's own threads while the test may call `served()`. A beacon is
        // recorded as " /beacon(get_zotero_status)", a plain page as " /papers".
        std::lock_guard lock(mutex_);
        served_ +=
            " " + req.path + (req.has_param("what") ? "(" + req.get_param_value("what") + ")" : "");
      }
      res.set_content(page(), "text/html; charset=utf-8");
    });
    // Binding happens here, before the thread exists, so a taken port comes back as false instead
    // of being lost on the thread.
    if (!server_.bind_to_port("127.0.0.1", kPagePort)) return false;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return true;
  }
  ~PageServer() {
    // `stop()` makes `listen_after_bind` return, which lets the join finish while the members the
    // handler uses are still alive. After a failed start there is no thread to join.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string served() {
    std::lock_guard lock(mutex_);
    return served_;
  }

 private:
  std::mutex mutex_;
  std::string served_;
  httplib::Server server_;
  std::thread thread_;
};

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ZoteroEndToEnd, PageListsMatchesReadsAndOpens) {
  tavrin::testing::TempFolder root;
  const auto pdf_path = root.path() / "library" / "paper.pdf";
  std::filesystem::create_directories(pdf_path.parent_path());
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // anything asks for it.
  std::ofstream(pdf_path, std::ios::binary) << kPdfBytes;

  FakeZotero zotero;
  ASSERT_TRUE(zotero.start("127.0.0.1", kZoteroPort))
      << "port " << kZoteroPort << " on 127.0.0.1 is taken (a running Zotero or another test "
      << "run?); this test needs it free";
  // The top-level collection has `false` as its parent here; the list must give it as null.
  zotero.add_collection({{"key", "COLLE2E1"},
                         {"version", 1},
                         {"data", {{"name", "Thesis"}, {"parentCollection", false}}}});
  // The item leaves out date, DOI, abstract and publication title, which the list must answer as
  // empty strings.
  zotero.add_item(
      {{"key", "ITEME2E1"},
       {"version", 3},
       {"data",
        {{"itemType", "journalArticle"},
         {"title", "End to end"},
         {"creators",
          {{{"creatorType", "author"}, {"firstName", "Grace"}, {"lastName", "Hopper"}}}},
         {"collections", {"COLLE2E1"}},
         {"dateModified", "2024-07-01T08:00:00Z"}}}});
  // `parentItem` ties the file to the item, so the list shows one paper carrying both versions, 3
  // and 4.
  zotero.add_attachment({{"key", "ATTE2E01"},
                         {"version", 4},
                         {"data",
                          {{"itemType", "attachment"},
                           {"contentType", "application/pdf"},
                           {"parentItem", "ITEME2E1"},
                           {"filename", "paper.pdf"}}}},
                        pdf_path.string());

  PageServer pages;
  ASSERT_TRUE(pages.start()) << "port " << kPagePort
                             << " on 127.0.0.1 is taken; this test needs it free";

  {
    // Both servers are up by now, because the page makes its calls as soon as it loads. The inner
    // block ends the program before the requests are examined.
    ProgramRun program(root.path(), {{"TAVRIN_E2E_HOST", "http://localhost:3001"},
                                     {"TAVRIN_E2E_RECORD_OPENER", "1"}});
    ASSERT_TRUE(program.started());
    // `contains` is false for a payload that is not an object, so unrelated reports are passed
    // over.
    auto report = program.wait_report_if(
        "ipc", [](const json& r) { return r["payload"].contains("zotero"); }, 120s);
    // The beacons in `served()` show the last step the page began.
    ASSERT_TRUE(report) << "the page never reported; served:" << pages.served() << "\n"
                        << read_all(program.report_file());
    EXPECT_EQ((*report)["webview"], "main-content");
    EXPECT_EQ((*report)["url"], "http://localhost:3001/papers");
    const json& got = (*report)["payload"]["zotero"];

    // A missing key becomes null here, so it fails as a mismatch rather than an exception.
    EXPECT_EQ(got.value("status", json()), json::parse(R"({"ok":{"running":true,"apiEnabled":true,
      "version":"7.0.15","apiVersion":"3","message":"已连接本机 Zotero。"}})"));
    EXPECT_EQ(got.value("list", json()), json::parse(R"({"ok":{
      "collections":[{"key":"COLLE2E1","name":"Thesis","parentCollection":null}],
      "papers":[{"itemKey":"ITEME2E1","itemVersion":3,"attachmentKey":"ATTE2E01",
        "attachmentVersion":4,"filename":"paper.pdf","title":"End to end",
        "creators":["Grace Hopper"],"date":"","doi":"","abstractNote":"","publicationTitle":"",
        "collections":["COLLE2E1"],"dateModified":"2024-07-01T08:00:00Z"}]}})"));
    // The extra braces make an array of one object: "web-1" matched and "web-2" left out.
    EXPECT_EQ(got.value("match", json()), json({{"ok",
                                                 {{{"paperId", "web-1"},
                                                   {"itemKey", "ITEME2E1"},
                                                   {"attachmentKey", "ATTE2E01"},
                                                   {"md5", kPdfMd5},
                                                   {"sha1", kPdfSha1}}}}}));
    EXPECT_EQ(got.value("open", json()), json({{"ok", nullptr}}));

    EXPECT_EQ(got.value("read", json()),
              json({{"length", std::string(kPdfBytes).size()}, {"head", "%PDF-1.4"}}));

    auto opened = program.wait_report("opened", 10s);
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)["url"], "zotero://select/library/items/ITEME2E1");
  }

  // What reached Zotero: no browser-like headers, the file URL asked for once per reading.
  const auto log = zotero.requests();
  // Without this, an empty log would pass the loop below unchecked.
  ASSERT_FALSE(log.empty());
  for (const auto& r : log) {
    EXPECT_FALSE(r.header("Origin")) << r.target;
    EXPECT_FALSE(r.header("User-Agent").value_or("").starts_with("Mozilla/")) << r.target;
  }
  // One reading is for the digests of the match, as the attachment's data holds none, and one for
  // the page's own read.
  EXPECT_EQ(zotero.count("/api/users/0/items/ATTE2E01/file/view/url"), 2u);
}

}  // namespace
