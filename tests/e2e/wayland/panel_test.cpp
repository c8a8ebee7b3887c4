// A native open panel of the program under sway: the page asks for PDFs, the GTK panel appears as
// a Wayland window of the program's own, is answered over the accessibility bus with a key typed on
// the compositor's seat, and the page gets the picked file and reads its bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "e2e/harness/answer_panel.hpp"
#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/local_files_page.hpp"
#include "e2e/harness/loopback_server.hpp"
#include "e2e/wayland/sway_test.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace e2e = tavrin::e2e;
using e2e::kAppId;
using e2e::ProgramRun;

// A loopback server supplies the page and a generated file supplies the expected bytes. The test
// waits for the page to land, triggers the pick, polls sway's window tree until a second view of
// the program turns up, and only then answers it. The page's report is finally compared with the
// generated content, and the tree is searched again for a leftover panel.
constexpr const char* kStandIn = "http://localhost:3001";
constexpr const char* kMainTitle = "Tavrin 塔文";

// The first view of the program's that is not its main window.
json other_view(const json& node) {
  // A missing or null app_id compares unequal, so plain containers fall through to their children.
  if (node.value("app_id", json()) == kAppId && node.value("name", json()) != kMainTitle)
    return node;
  for (const char* key : {"nodes", "floating_nodes"})
    for (const auto& child : node.value(key, json::array()))
      if (auto found = other_view(child); !found.is_null()) return found;
  // Converts to a JSON null, which callers test with is_null().
  return nullptr;
}

using OpenPanel = e2e::SwayTest;

TEST_F(OpenPanel, ShowsAsAWaylandWindowAndThePageGetsThePickedPdf) {
  e2e::LoopbackServer stand_in(3001, [](httplib::Server& server) {
    server.Get(".*", [](const httplib::Request&, httplib::Response& response) {
      std::string page = e2e::kLocalFilesPage;
      // The 8 is the length of the placeholder; a page without it would make replace throw.
      page.replace(page.find("@POLICY@"), 8, "");
      response.set_content(page, "text/html; charset=utf-8");
    });
  });
  ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken";
  const auto source = root.path() / "papers" / "wayland paper.pdf";
  std::filesystem::create_directories(source.parent_path());
  std::string content = "%PDF-1.7\n";
  // The bytes run through all 256 values, and i >> 9 shifts the pattern every 512 steps, so blocks
  // differ: i = 0 gives 0, i = 1 gives 131, i = 512 gives 1.
  for (std::size_t i = 0; content.size() < 200'000; ++i)
    content += static_cast<char>((i * 131 + (i >> 9)) & 0xff);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // program starts.
  std::ofstream(source, std::ios::binary) << content;

  ASSERT_TRUE(input().ready()) << "no keyboard on sway's seat";
  ProgramRun program(root.path(), client_env({{"TAVRIN_E2E_HOST", kStandIn}}));
  ASSERT_TRUE(program.wait_report_if(
      "ipc",
      [](const json& r) {
        return r.value("webview", "") == "main-content" && r["payload"].is_object() &&
               r["payload"].contains("landed");
      },
      120s))
      << "the stand-in page never loaded:\n"
      << sway->log_tail();

  program.eval("main-content", "window.__pick();");
  json panel;
  // On timeout panel stays null and the assertion after the loop fails.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (panel.is_null() && std::chrono::steady_clock::now() < deadline) {
    panel = other_view(sway->message("-t get_tree"));
    if (panel.is_null()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(panel.is_object()) << "no panel on sway";
  EXPECT_EQ(panel["shell"], "xdg_shell") << "a native Wayland window";
  EXPECT_EQ(panel["visible"], true);

  // TAVRIN_E2E_SEAT_INPUT is a string literal joined to its neighbours, giving
  // TAVRIN_E2E_TYPE_KEYS='<helper> --keys'; the helper expects the key combination as one further
  // argument.
  ASSERT_TRUE(e2e::answer_panel(source, "WAYLAND_DISPLAY='" + sway->socket() +
                                            "' TAVRIN_E2E_TYPE_KEYS='" TAVRIN_E2E_SEAT_INPUT
                                            " --keys'"))
      << "the panel was not answered";
  auto picked = program.wait_report_if(
      "ipc",
      [](const json& r) {
        // The object check comes first because value() throws on any other JSON type.
        return r["payload"].is_object() && r["payload"].value("case", "") == "picked";
      },
      120s);
  ASSERT_TRUE(picked) << "the page never reported the pick";
  const json& got = (*picked)["payload"];
  // A missing path yields null, whose size is 0, so a cancelled pick fails here with the payload
  // printed.
  ASSERT_EQ(got.value(json::json_pointer("/picked/files"), json()).size(), 1u) << got.dump();
  EXPECT_EQ(got.value(json::json_pointer("/picked/files/0/name"), json()), "wayland paper.pdf");
  EXPECT_EQ(got.value(json::json_pointer("/picked/files/0/size"), json()), content.size());
  // Comparing hashes catches altered or reordered bytes that the size check would miss.
  EXPECT_EQ(got.value("fnv", json()), e2e::fnv(content))
      << "the page read other bytes than the file holds";
  EXPECT_TRUE(other_view(sway->message("-t get_tree")).is_null()) << "the panel stayed";
}

}  // namespace
