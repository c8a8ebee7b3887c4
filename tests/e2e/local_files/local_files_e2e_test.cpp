// Local files through the whole program under Xvfb. A loopback page picks a PDF in the real GTK
// panel, which the test answers through its accessibility interface as a user would, reads the file
// through its one-time token, streams it back out through a save panel in several chunks and
// completes.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "e2e/harness/answer_panel.hpp"
#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/local_files_page.hpp"
#include "e2e/harness/loopback_server.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavrin::e2e::answer_panel;
using tavrin::e2e::fnv;
using tavrin::e2e::kLocalFilesPage;
using tavrin::e2e::ProgramRun;
using namespace std::chrono_literals;

const std::string kHost = "http://localhost:3001";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
      std::string page = kLocalFilesPage;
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
    ASSERT_EQ(got.value(json::json_pointer("/picked/files"), json()).size(), 1u) << got.dump();
    EXPECT_EQ(got.value(json::json_pointer("/picked/issue"), json("none")), nullptr);
    const json& file = got["picked"]["files"][0];
    EXPECT_EQ(file.value("name", json()), "paper.pdf");
    EXPECT_EQ(file.value("size", json()), content.size());
    EXPECT_EQ(got.value("arrayBuffer", json()), true);
    EXPECT_EQ(got.value("length", json()), content.size());
    EXPECT_EQ(got.value("fnv", json()), fnv(content))
        << "the page read other bytes than the file holds";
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
    EXPECT_EQ(save.value("chunks", json()), 5);
    EXPECT_EQ(save.value("done", json("none")), nullptr);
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
