// The settings window and the title-bar buttons of the real program under a window manager: the
// window opened from the context menu's items, reused, restored, the claim of its window controls,
// its own context menu, and screenshots whose pixels show where the three buttons are and how.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "e2e/harness/button_shot.hpp"
#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/loopback_server.hpp"
#include "e2e/harness/window_manager.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

using nlohmann::json;
using tavrin::e2e::ProgramRun;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace e2e = tavrin::e2e;
using e2e::kButtonCentres;
using e2e::Rgb;
using e2e::Shot;

constexpr const char* kStandIn = "http://localhost:3001";

constexpr Rgb kToolbarColour{0xd8, 0x1b, 0x60};
constexpr Rgb kSettingsColour{0x1e, 0x88, 0xe5};

// The web application's stand-in. Its desktop page paints itself in one colour and reports each
// load; both pages run the shell's bridge, which turns a right click into the native menu.
class StandIn {
 public:
  StandIn()
      : server_(3001, [](httplib::Server& server) {
          server.Get(".*", [](const httplib::Request& request, httplib::Response& response) {
            const bool desktop = request.path == "/desktop";
            std::string page =
                "<!doctype html><html><head><meta charset='utf-8'><style>html,body{margin:0;"
                "height:100%;background:" +
                std::string(desktop ? "#1e88e5" : "#ffffff") +
                "}</style></head><body><script>addEventListener('load', () => "
                "window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {landed: location.href}));"
                "</script></body></html>";
            response.set_content(page, "text/html; charset=utf-8");
          });
        }) {}
  bool bound() const { return server_.bound(); }

 private:
  e2e::LoopbackServer server_;
};

class SettingsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken";
    ASSERT_TRUE(wm.ready()) << "openbox did not start";
    program = std::make_unique<ProgramRun>(
        root.path(), std::vector<std::pair<std::string, std::string>>{
                         {"TAVRIN_E2E_HOST", kStandIn}, {"TAVRIN_E2E_REPORT_COMMANDS", "1"}});
    ASSERT_TRUE(program->wait_report("ready")) << "the program never reported its window";
    ASSERT_TRUE(landed(kStandIn + std::string("/papers"), 1));
    // The main window goes to the top left corner, clear of the centred settings window.
    const json main = window("main");
    ASSERT_TRUE(main.is_object());
    main_xid = main["xid"];
    run("xdotool windowmove " + std::to_string(main_xid) + " 0 0");
    // The toolbar in a colour of its own, over whatever its page shows.
    program->eval("main-toolbar",
                  "{const d = document.createElement('div'); d.style.cssText = "
                  "'position:fixed;inset:0;background:#d81b60;z-index:2147483647';"
                  "document.documentElement.appendChild(d);}");
  }

  static void run(const std::string& command) {
    EXPECT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
  }

  json windows() {
    auto r = program->ask({{"windows", true}}, "windows");
    return r ? *r : json{};
  }
  json window(const std::string& label) {
    for (const auto& w : windows().value("windows", json::array()))
      if (w["label"] == label) return w;
    return nullptr;
  }
  std::string url_of(const std::string& webview) {
    for (const auto& v : windows().value("webviews", json::array()))
      if (v["label"] == webview) return v["url"];
    return "";
  }
  // Waits for the window `label` to satisfy `done`.
  json wait_window(const std::string& label, const std::function<bool(const json&)>& done,
                   std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    json last;
    while (std::chrono::steady_clock::now() < deadline) {
      last = window(label);
      if (last.is_object() && done(last)) return last;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << label << " never got there: " << last.dump();
    return last;
  }
  bool landed(const std::string& href, std::size_t count) {
    return static_cast<bool>(program->wait_report_if(
        "ipc",
        [&](const json&) {
          std::size_t seen = 0;
          for (const auto& r : program->reports("ipc"))
            seen += r["payload"].is_object() && r["payload"].value("landed", "") == href;
          return seen >= count;
        },
        60s));
  }
  std::string desktop(const std::string& action) {
    return kStandIn + std::string("/desktop?action=") + action + "&presentation=window";
  }

  // Right-clicks the window `label` at `x`, `y` of its content area and waits for the native menu.
  json right_click(const std::string& label, int x, int y) {
    const json w = window(label);
    const std::size_t before = program->reports("menu-shown").size();
    run("xdotool mousemove --window " + std::to_string(w["xid"].get<std::uint64_t>()) + " " +
        std::to_string(x + w["content_origin"][0].get<int>()) + " " +
        std::to_string(y + w["content_origin"][1].get<int>()) + " click 3");
    auto shown = program->wait_report_if(
        "menu-shown", [&](const json&) { return program->reports("menu-shown").size() > before; },
        30s);
    if (!shown) return nullptr;
    return program->reports("menu-shown").back();
  }
  void choose(const std::string& text) {
    auto done = program->ask({{"activate", text}}, "activated");
    ASSERT_TRUE(done && (*done)["ok"] == true) << text;
  }

  // A screenshot of the window's content area, once its buttons look as `expected` says.
  std::unique_ptr<Shot> shot_until(const std::string& label,
                                   const std::function<std::string(const Shot&)>& failed) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::string why = "no screenshot";
    std::unique_ptr<Shot> shot;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string file =
          (root.path() / ("shot-" + std::to_string(++shots) + ".png")).string();
      auto saved = program->ask({{"shot", file}, {"label", label}}, "shot");
      if (saved && (*saved)["ok"] == true) {
        shot = std::make_unique<Shot>(file);
        why = shot->ok() ? failed(*shot) : shot->error();
        if (why.empty()) return shot;
      }
      std::this_thread::sleep_for(200ms);
    }
    ADD_FAILURE() << label << ": " << why;
    return shot;
  }

  tavrin::testing::TempFolder root;
  StandIn stand_in;
  e2e::WindowManager wm{root.path() / "wm-ready"};
  std::unique_ptr<ProgramRun> program;
  std::uint64_t main_xid = 0;
  int shots = 0;
};

// The three buttons in the toolbar row, each a dark glyph on the row, nothing right of them.
std::string main_buttons_failures(const Shot& shot) {
  std::string failed;
  for (int cx : kButtonCentres) {
    auto b = shot.box(cx, 22, kToolbarColour);
    if (b.differing < 8 || b.darkest > 110)
      failed += "no active button at " + std::to_string(cx) + " (" + std::to_string(b.differing) +
                " pixels, darkest " + std::to_string(b.darkest) + "); ";
  }
  for (int x : {86, 100})
    if (shot.box(x, 22, kToolbarColour).differing > 0)
      failed += "something at " + std::to_string(x) + "; ";
  return failed;
}

TEST_F(SettingsWindow, TheMainWindowsButtonsStayInTheToolbarRowThroughResizes) {
  const json start = window("main");
  const int frame_w = start["outer"][0].get<int>() - start["inner"][0].get<int>();
  const int frame_h = start["outer"][1].get<int>() - start["inner"][1].get<int>();
  for (auto [w, h] : {std::pair{1100, 700}, std::pair{1500, 950}, std::pair{1280, 860}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    run("xdotool windowsize " + std::to_string(main_xid) + " " + std::to_string(w + frame_w) + " " +
        std::to_string(h + frame_h));
    wait_window("main", [&](const json& m) { return m["inner"] == json{w, h}; });
    shot_until("main", main_buttons_failures);
  }
}

TEST_F(SettingsWindow, OpenedFromTheMenusReusedRestoredAndClaimed) {
  // The context menu's about item, with no settings window yet.
  json menu = right_click("main", 60, 300);
  ASSERT_TRUE(menu.is_object()) << "no context menu";
  EXPECT_EQ(menu["window"], "main");
  choose("关于 Tavrin");
  json settings =
      wait_window("desktop-settings", [](const json& s) { return s["visible"] == true; });
  EXPECT_EQ(settings["inner"], (json{860, 680}));
  const json screen = windows()["screen"];
  const int centre_x = settings["position"][0].get<int>() + settings["outer"][0].get<int>() / 2;
  const int centre_y = settings["position"][1].get<int>() + settings["outer"][1].get<int>() / 2;
  // GTK centres the content area's size but places the frame there, so the invisible resize
  // border around a client-side decoration shifts it by that border.
  const int border = settings["content_origin"][0].get<int>();
  EXPECT_NEAR(centre_x, screen[0].get<int>() / 2, border + 2) << settings.dump();
  EXPECT_NEAR(centre_y, screen[1].get<int>() / 2, border + 2) << settings.dump();
  EXPECT_EQ(url_of("desktop-settings"), desktop("about"));
  ASSERT_TRUE(landed(desktop("about"), 1));

  // Close active, minimise and maximise greyed, over the page's own header.
  shot_until("desktop-settings", [](const Shot& shot) {
    return e2e::settings_buttons_failures(shot, kSettingsColour);
  });

  // Minimised, then another section: the same window navigates, comes back and forward.
  program->control({{"window", "minimize"}, {"label", "desktop-settings"}});
  wait_window("desktop-settings", [](const json& s) { return s["minimized"] == true; });
  menu = right_click("main", 60, 300);
  ASSERT_TRUE(menu.is_object());
  choose("设置");
  wait_window("desktop-settings", [](const json& s) { return s["minimized"] == false; });
  EXPECT_EQ(url_of("desktop-settings"), desktop("settings"));
  ASSERT_TRUE(landed(desktop("settings"), 1));
  std::size_t settings_windows = 0;
  const json all = windows();
  for (const auto& w : all["windows"]) settings_windows += w["label"] == "desktop-settings";
  EXPECT_EQ(settings_windows, 1u);

  // A claim from the main window's page is refused; the buttons stay.
  const char* claim =
      "window.__TAVRIN_SHELL_IPC__.invoke('claim_desktop_utility_controls', {}).then("
      "(r) => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {claimed: r}),"
      "(e) => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {refused: String(e)}));";
  program->eval("main-content", claim);
  auto refused = program->wait_report_if(
      "ipc", [](const json& r) { return r["payload"].contains("refused"); }, 30s);
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["payload"]["refused"],
            "custom controls are only supported by the settings window");

  // The settings page's claim hides all three, through a resize too, until its next load.
  program->eval("desktop-settings", claim);
  auto claimed = program->wait_report_if(
      "ipc", [](const json& r) { return r["payload"].contains("claimed"); }, 30s);
  ASSERT_TRUE(claimed);
  EXPECT_EQ((*claimed)["payload"]["claimed"], nullptr);
  auto none = [](const Shot& shot) -> std::string {
    for (int cx : kButtonCentres)
      if (shot.box(cx, 22, kSettingsColour).differing > 0)
        return "a button shows at " + std::to_string(cx);
    return "";
  };
  shot_until("desktop-settings", none);
  settings = window("desktop-settings");
  run("xdotool windowsize " + std::to_string(settings["xid"].get<std::uint64_t>()) + " " +
      std::to_string(settings["outer"][0].get<int>() + 60) + " " +
      std::to_string(settings["outer"][1].get<int>() + 40));
  wait_window("desktop-settings", [](const json& s) { return s["inner"] == json{920, 720}; });
  shot_until("desktop-settings", none);

  program->eval("desktop-settings", "location.reload();");
  ASSERT_TRUE(landed(desktop("settings"), 2));
  shot_until("desktop-settings", [](const Shot& shot) -> std::string {
    for (int cx : kButtonCentres)
      if (shot.box(cx, 22, kSettingsColour).differing < 4)
        return "no button at " + std::to_string(cx) + " after the new load";
    return "";
  });

  // A right click in the settings page pops the menu up on that window, at the pointer.
  menu = right_click("desktop-settings", 400, 300);
  ASSERT_TRUE(menu.is_object());
  EXPECT_EQ(menu["window"], "desktop-settings");
  EXPECT_EQ(menu["position"], (json{400, 300}));
  EXPECT_EQ(menu["items"].size(), 3u);
}

}  // namespace
