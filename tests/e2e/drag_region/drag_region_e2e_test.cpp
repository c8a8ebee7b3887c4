// The drag region of the real program's pages under openbox, with real pointer input: a header
// marked with data-tavrin-drag-region moves the main window and the settings window, a button in
// it keeps its clicks and drags nothing, and a double click maximises and restores the main
// window but leaves the settings window, which is not maximisable, as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/loopback_server.hpp"
#include "e2e/harness/window_manager.hpp"
#include "e2e/harness/window_reports.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

using nlohmann::json;
using tavrin::e2e::ProgramRun;
using namespace std::chrono_literals;
namespace e2e = tavrin::e2e;

constexpr const char* kStandIn = "http://localhost:3001";

// Every page of the stand-in: a 60-pixel header that drags the window, with a title inside it
// and a button that reports its clicks.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: #fafafa; }
header { position: relative; height: 60px; background: #e3f2fd; }
#title { position: absolute; left: 300px; top: 15px; width: 200px; height: 30px; }
#action { position: absolute; left: 700px; top: 10px; width: 120px; height: 40px; }
</style></head><body>
<header data-tavrin-drag-region><span id="title">标题</span><button id="action">按钮</button></header>
<script>
const report = (payload) => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', payload);
document.getElementById('action').addEventListener('click', () => report({ clicked: true }));
addEventListener('load', () => report({ landed: location.href }));
</script></body></html>)HTML";

struct Case {
  const char* window;
  int header_top;  // the header's top in the window's content area
  bool maximisable;
};

class DragRegion : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken";
    ASSERT_TRUE(wm.ready()) << "openbox did not start";
    program = std::make_unique<ProgramRun>(
        root.path(), std::vector<std::pair<std::string, std::string>>{
                         {"TAVRIN_E2E_HOST", kStandIn}, {"TAVRIN_E2E_REPORT_COMMANDS", "1"}});
    ASSERT_TRUE(program->wait_report("ready")) << "the program never reported its window";
    ASSERT_TRUE(landed("/papers"));
    const std::string label = GetParam().window;
    if (label != "main") {
      program->control({{"menu", "about"}});
      ASSERT_TRUE(landed("/desktop"));
    }
    e2e::wait_window(*program, label, [](const json& w) { return w["visible"] == true; });
  }

  bool landed(const std::string& path) {
    return static_cast<bool>(program->wait_report_if(
        "ipc",
        [&](const json& r) {
          return r["payload"].value("landed", "").starts_with(kStandIn + path);
        },
        60s));
  }
  static void xdotool(const std::string& args) {
    EXPECT_EQ(std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()), 0) << args;
  }
  json window() { return e2e::window_report(*program, GetParam().window); }
  // Puts the pointer on the point (x, y) of the header of the window under test.
  void point_at(int x, int y) {
    const json w = window();
    ASSERT_TRUE(w.is_object());
    xdotool("mousemove --sync --window " + std::to_string(w["xid"].get<std::uint64_t>()) + " " +
            std::to_string(w["content_origin"][0].get<int>() + x) + " " +
            std::to_string(w["content_origin"][1].get<int>() + GetParam().header_top + y));
  }
  std::size_t commands(const std::string& name) {
    std::size_t n = 0;
    for (const auto& c : program->reports("command"))
      n += c["command"] == name && c["window"] == GetParam().window;
    return n;
  }
  bool wait_command(const std::string& name, std::size_t count) {
    return static_cast<bool>(program->wait_report_if(
        "command", [&](const json&) { return commands(name) >= count; }, 30s));
  }
  // A press here, five moves of (30, 20), a release.
  void drag_from(int x, int y) {
    point_at(x, y);
    xdotool("mousedown 1");
    for (int step = 0; step < 5; ++step) xdotool("mousemove_relative --sync 30 20");
    xdotool("mouseup 1");
  }
  // Once the page has been heard after the input, whatever the input asked is served.
  void settle() {
    const std::size_t before = program->reports("ipc").size();
    program->eval(GetParam().window == std::string("main") ? "main-content" : "desktop-settings",
                  "window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {settled: true})");
    ASSERT_TRUE(program->wait_report_if(
        "ipc", [&](const json&) { return program->reports("ipc").size() > before; }, 30s));
  }

  tavrin::testing::TempFolder root;
  e2e::LoopbackServer stand_in{
      3001, [](httplib::Server& server) {
        server.Get(".*", [](const httplib::Request&, httplib::Response& response) {
          response.set_content(kPage, "text/html; charset=utf-8");
        });
      }};
  e2e::WindowManager wm{root.path() / "wm-ready"};
  std::unique_ptr<ProgramRun> program;
};

TEST_P(DragRegion, TheHeaderDragsTheWindowAndItsButtonKeepsItsClicks) {
  const json before = window();
  const int x0 = before["position"][0];
  const int y0 = before["position"][1];

  // On the title inside the header: the window follows the pointer.
  drag_from(400, 30);
  ASSERT_TRUE(wait_command("plugin:window|start_dragging", 1));
  const json moved = e2e::wait_window(*program, GetParam().window, [&](const json& w) {
    return w["position"][0].get<int>() - x0 >= 140 && w["position"][1].get<int>() - y0 >= 90;
  });
  EXPECT_NEAR(moved["position"][0].get<int>() - x0, 150, 10) << moved.dump();
  EXPECT_NEAR(moved["position"][1].get<int>() - y0, 100, 10) << moved.dump();

  // A click on the button is the page's, and asks for no drag.
  point_at(760, 30);
  xdotool("click 1");
  ASSERT_TRUE(program->wait_report_if(
      "ipc", [](const json& r) { return r["payload"].contains("clicked"); }, 30s));
  EXPECT_EQ(commands("plugin:window|start_dragging"), 1u);

  // Pressed on the button and pulled away, the window stays.
  drag_from(760, 30);
  settle();
  EXPECT_EQ(commands("plugin:window|start_dragging"), 1u);
  EXPECT_EQ(window()["position"], moved["position"]);
}

TEST_P(DragRegion, ADoubleClickTogglesMaximiseWhereTheWindowAllowsIt) {
  const json before = window();
  point_at(400, 30);
  xdotool("click --repeat 2 --delay 80 1");
  ASSERT_TRUE(wait_command("plugin:window|internal_toggle_maximize", 1));
  if (!GetParam().maximisable) {
    settle();
    // Nothing comes to tell that a window did not change: it is watched for a while.
    for (int look = 0; look < 10; ++look) {
      const json w = window();
      EXPECT_EQ(w["maximized"], false) << w.dump();
      EXPECT_EQ(w["inner"], before["inner"]) << w.dump();
      EXPECT_EQ(w["position"], before["position"]) << w.dump();
    }
    return;
  }
  const json maximized = e2e::wait_window(*program, GetParam().window,
                                          [](const json& w) { return w["maximized"] == true; });
  EXPECT_GT(maximized["inner"][0].get<int>(), before["inner"][0].get<int>());

  // Elsewhere on the header: at the same spot so soon, the presses would count as a third and a
  // fourth.
  point_at(150, 30);
  xdotool("click --repeat 2 --delay 80 1");
  ASSERT_TRUE(wait_command("plugin:window|internal_toggle_maximize", 2));
  const json restored = e2e::wait_window(*program, GetParam().window,
                                         [](const json& w) { return w["maximized"] == false; });
  EXPECT_EQ(restored["inner"], before["inner"]);
}

INSTANTIATE_TEST_SUITE_P(BothWindows, DragRegion,
                         ::testing::Values(Case{"main", 44, true},
                                           Case{"desktop-settings", 0, false}),
                         [](const auto& info) {
                           return std::string(info.param.maximisable ? "MainWindow"
                                                                     : "SettingsWindow");
                         });

}  // namespace
