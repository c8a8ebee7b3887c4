// Local files through the whole program under Xvfb. A loopback page picks a PDF in the real GTK
// panel, which the test answers through its accessibility interface as a user would, reads the file
// through its one-time token, streams it back out through a save panel in several chunks and
// completes.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/loopback_server.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavrin::e2e::ProgramRun;
using namespace std::chrono_literals;

const std::string kHost = "http://localhost:3001";

// The stand-in page keeps what it read so that a later step can save it again. Its policy, if any,
// takes the marker's place.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8">@POLICY@<title>stand-in</title><script>
const ipc = () => window.__TAVRIN_SHELL_IPC__;
window.__e2eReport = (payload) => ipc().invoke('e2e_report', payload);
// FNV-1a over the bytes, so the test can check what the page received.
window.__fnv = (bytes) => {
  let h = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 0x01000193) >>> 0;
  return h;
};
window.__base64 = (bytes) => {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000)
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(text);
};
window.__pick = async () => {
  try {
    const picked = await ipc().invoke('select_local_pdfs_v2',
                                      {selectionKind: 'files', maxFiles: 4, maxFileBytes: 1 << 24});
    const seen = {case: 'picked', url: location.href, picked};
    if (picked.files.length === 1) {
      const reply = await ipc().invoke('read_selected_local_file', {token: picked.files[0].token});
      window.__bytes = new Uint8Array(reply);
      seen.arrayBuffer = reply instanceof ArrayBuffer;
      seen.length = reply.byteLength;
      seen.fnv = window.__fnv(window.__bytes);
      try {
        await ipc().invoke('read_selected_local_file', {token: picked.files[0].token});
      } catch (error) {
        seen.again = String(error);
      }
    }
    window.__e2eReport(seen);
  } catch (error) {
    window.__e2eReport({case: 'picked', url: location.href, error: String(error)});
  }
};
window.__save = async (chunkBytes) => {
  try {
    const token = await ipc().invoke('begin_native_save', {suggestedName: 'export.pdf'});
    const bytes = window.__bytes;
    let chunks = 0;
    for (let at = 0; at < bytes.length; at += chunkBytes, chunks++) {
      await ipc().invoke('append_native_save_chunk',
                         {token, chunkBase64: window.__base64(bytes.subarray(at, at + chunkBytes))});
    }
    const done = await ipc().invoke('complete_native_save', {token});
    window.__e2eReport({case: 'saved', url: location.href, token, chunks, done});
  } catch (error) {
    window.__e2eReport({case: 'saved', url: location.href, error: String(error)});
  }
};
// The page's own policy still holds for its own requests.
window.__ownFetch = () => fetch('/own', {cache: 'no-store'}).then(() => 'allowed', () => 'blocked');
addEventListener('load', async () => window.__e2eReport({landed: location.href,
                                                         ownFetch: await window.__ownFetch()}));
</script></head><body><h1>stand-in</h1></body></html>)HTML";

// Answers the file panel that the program is about to show, as a user would, through its
// accessibility interface: waits for the panel, puts `path` into its entry and accepts.
bool answer_panel(const fs::path& path) {
  const std::string command =
      std::string(TAVRIN_PYTHON) + " " + TAVRIN_ANSWER_PANEL + " '" + path.string() + "' 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  if (!output.empty()) std::fprintf(stderr, "%s", output.c_str());
  return status == 0;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t fnv(const std::string& bytes) {
  std::uint32_t h = 0x811c9dc5u;
  for (unsigned char c : bytes) h = (h ^ c) * 0x01000193u;
  return h;
}

// Pages with and without a Content-Security-Policy: the bridge's own requests are not the page's.
TEST(LocalFiles, APdfPickedInThePanelIsReadOnceAndSavedBackByteForByte) {
  struct Case {
    const char* path;
    const char* policy;
    const char* own_fetch;  // what the page's own request to its origin met
  } cases[] = {
      {"", "", "allowed"},  // the page the program opens with
      {"/notes/self", "default-src 'self' 'unsafe-inline'", "allowed"},
      {"/notes/no-connect", "connect-src 'none'", "blocked"},
  };
  tavrin::e2e::LoopbackServer stand_in(3001, [&cases](httplib::Server& server) {
    server.Get(".*", [&cases](const httplib::Request& request, httplib::Response& response) {
      std::string page = kPage;
      std::string policy;
      for (const auto& c : cases)
        if (request.path == c.path && *c.policy)
          policy = std::string(R"(<meta http-equiv="Content-Security-Policy" content=")") +
                   c.policy + "\">";
      page.replace(page.find("@POLICY@"), 8, policy);
      response.set_content(page, "text/html; charset=utf-8");
    });
  });
  ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken";
  tavrin::testing::TempFolder root;
  const fs::path source = root.path() / "papers" / "paper.pdf";
  fs::create_directories(source.parent_path());
  std::string content = "%PDF-1.7\n";
  for (std::size_t i = 0; content.size() < 1'300'000; ++i)
    content += static_cast<char>((i * 131 + (i >> 9)) & 0xff);  // every byte value, no pattern
  std::ofstream(source, std::ios::binary) << content;

  // Every wait below ends on its event; the deadlines only bound a run that went wrong, and are
  // long because a busy machine makes this engine slow.
  ProgramRun program(root.path(), {{"TAVRIN_E2E_HOST", kHost}}, TAVRIN_E2E_HARNESS, {}, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    const std::string path = c.path;
    if (!path.empty()) program.navigate("main-content", kHost + path);
    auto landed = program.wait_report_if(
        "ipc",
        [&](const json& r) {
          return r.value("webview", "") == "main-content" && r["payload"].contains("landed") &&
                 (path.empty() || r["payload"].value("landed", "") == kHost + path);
        },
        300s);
    ASSERT_TRUE(landed) << "the stand-in page never loaded";
    const std::string url = (*landed)["payload"].value("landed", "");
    EXPECT_EQ((*landed)["payload"]["ownFetch"], c.own_fetch);
    auto report_of_new_case = [&](const std::string& name) {
      return [&, name](const json& r) {
        return r["payload"].is_object() && r["payload"].value("case", "") == name &&
               r["payload"].value("url", "") == url;
      };
    };

    program.eval("main-content", "window.__pick();");
    ASSERT_TRUE(answer_panel(source)) << "the open panel was not answered";
    auto picked = program.wait_report_if("ipc", report_of_new_case("picked"), 300s);
    ASSERT_TRUE(picked) << "the page never reported the pick";
    const json& got = (*picked)["payload"];
    ASSERT_FALSE(got.contains("error")) << got.dump();
    ASSERT_EQ(got["picked"]["files"].size(), 1u) << got.dump();
    EXPECT_EQ(got["picked"]["issue"], nullptr);
    const json& file = got["picked"]["files"][0];
    EXPECT_EQ(file["name"], "paper.pdf");
    EXPECT_EQ(file["size"], content.size());
    EXPECT_EQ(got["arrayBuffer"], true);
    EXPECT_EQ(got["length"], content.size());
    EXPECT_EQ(got["fnv"], fnv(content)) << "the page read other bytes than the file holds";
    EXPECT_EQ(got.value("again", ""), "本地文件授权已失效，请重新选择。") << "a token reads once";

    const fs::path target =
        root.path() / ("exports" + (path.empty() ? "/first" : path)) / "copy of paper.pdf";
    fs::create_directories(target.parent_path());
    program.eval("main-content", "window.__save(300000);");
    ASSERT_TRUE(answer_panel(target)) << "the save panel was not answered";
    auto saved = program.wait_report_if("ipc", report_of_new_case("saved"), 300s);
    ASSERT_TRUE(saved) << "the page never reported the save";
    const json& save = (*saved)["payload"];
    ASSERT_FALSE(save.contains("error")) << save.dump();
    EXPECT_EQ(save["chunks"], 5);
    EXPECT_EQ(save["done"], nullptr);
    ASSERT_TRUE(fs::exists(target));
    EXPECT_TRUE(read_file(target) == content) << "the saved file differs from the picked one";
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(target.parent_path()))
      left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{target.filename().string()}) << "staging left behind";
  }
  // No genuine call was refused on its way in, however busy the machine.
  EXPECT_EQ(program.stderr_text().find("dropped"), std::string::npos) << program.stderr_text();
}

}  // namespace
