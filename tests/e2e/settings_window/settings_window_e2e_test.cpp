// The settings window and the title-bar buttons of the real program under a window manager: the
// window opened from the context menu's items, reused, restored, the claim of its window controls,
// its own context menu, and screenshots whose pixels show where the three buttons are and how, and
// that their glyphs can be read under light, dark and high-contrast themes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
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
    start();
    if (HasFatalFailure()) return;
    // The toolbar in a colour of its own, over whatever its page shows.
    program->eval("main-toolbar",
                  "{const d = document.createElement('div'); d.style.cssText = "
                  "'position:fixed;inset:0;background:#d81b60;z-index:2147483647';"
                  "document.documentElement.appendChild(d);}");
  }

  // The program with `extra` in its environment, its main window in the top left corner, clear
  // of the centred settings window.
  void start(std::vector<std::pair<std::string, std::string>> extra = {}) {
    ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken";
    ASSERT_TRUE(wm.ready()) << "openbox did not start";
    extra.emplace_back("TAVRIN_E2E_HOST", kStandIn);
    extra.emplace_back("TAVRIN_E2E_REPORT_COMMANDS", "1");
    program = std::make_unique<ProgramRun>(root.path(), std::move(extra));
    ASSERT_TRUE(program->wait_report("ready")) << "the program never reported its window";
    ASSERT_TRUE(landed(kStandIn + std::string("/papers"), 1));
    const json main = window("main");
    ASSERT_TRUE(main.is_object());
    main_xid = main.value("xid", std::uint64_t{0});
    run("xdotool windowmove " + std::to_string(main_xid) + " 0 0");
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

// A theme as a user sets one: the GTK_THEME variable, or the dark preference in the GTK settings
// file; and the screen's scale factor.
struct ThemeCase {
  const char* name;
  const char* gtk_theme;  // null: none
  bool prefer_dark;
  int scale;
  friend void PrintTo(const ThemeCase& c, std::ostream* os) { *os << c.name; }
};

constexpr const char* kButtonNames[] = {"close", "minimise", "maximise"};

// The main window's and the settings window's buttons as the display shows them under a theme: in
// each state a glyph stands out from its circle by at least the 3:1 that interface parts need,
// hover and press show (reached with the pointer), and the settings window's two inactive buttons
// are greyed. Every screenshot that passes is kept as an artefact.
class ButtonsUnderTheme : public SettingsWindow, public ::testing::WithParamInterface<ThemeCase> {
 protected:
  void SetUp() override {
    const ThemeCase& theme = GetParam();
    std::vector<std::pair<std::string, std::string>> env;
    if (theme.gtk_theme) env.emplace_back("GTK_THEME", theme.gtk_theme);
    if (theme.scale != 1) env.emplace_back("GDK_SCALE", std::to_string(theme.scale));
    if (theme.prefer_dark) {
      fs::create_directories(root.path() / "config/gtk-3.0");
      std::ofstream(root.path() / "config/gtk-3.0/settings.ini")
          << "[Settings]\ngtk-application-prefer-dark-theme=1\n";
    }
    start(std::move(env));
  }
  int scale() const { return GetParam().scale; }

  // Moves the pointer to (x, y) of the main window's content area, in logical pixels.
  void point_at_main(int x, int y) {
    const json main = window("main");
    const json origin = main.value("content_origin", json::array({0, 0}));
    run("xdotool mousemove --sync --window " + std::to_string(main_xid) + " " +
        std::to_string((origin.at(0).get<int>() + x) * scale()) + " " +
        std::to_string((origin.at(1).get<int>() + y) * scale()));
  }

  // A screenshot of the window `label` once `failed` finds nothing wrong with it; its button row
  // is kept as "buttons-<theme>-<window>-<state>.png".
  std::unique_ptr<Shot> buttons_until(const std::string& label, const std::string& state,
                                      const std::function<std::string(const Shot&)>& failed) {
    auto shot = shot_until(label, failed);
    if (shot && shot->ok() && failed(*shot).empty())
      shot->save_corner(std::string(TAVRIN_E2E_ARTIFACTS) + "/buttons-" + GetParam().name + "-" +
                            (label == "main" ? "main" : "settings") + "-" + state + ".png",
                        100 * scale(), 44 * scale());
    return shot;
  }

  Shot::ButtonLook look(const Shot& shot, std::size_t button) const {
    return shot.button(kButtonCentres[button], 22, scale());
  }
  // The buttons among `which` whose glyph cannot be read on its circle.
  std::string unreadable(const Shot& shot, std::initializer_list<std::size_t> which) const {
    std::string failed;
    for (std::size_t b : which)
      if (auto l = look(shot, b); l.contrast < 3.0)
        failed += std::string(kButtonNames[b]) + " is " + e2e::describe(l) + "; ";
    return failed;
  }
};

TEST_P(ButtonsUnderTheme, GlyphsStandOutFromTheirCirclesInEveryState) {
  auto normal = buttons_until("main", "normal", [&](const Shot& shot) {
    return unreadable(shot, {0, 1, 2});
  });
  ASSERT_TRUE(normal && normal->ok());
  const Rgb normal_circle = look(*normal, 0).circle;

  // The pointer over close, then pressing it: each shows, and the glyph still stands out.
  point_at_main(kButtonCentres[0], 22);
  auto hovered = buttons_until("main", "hover", [&](const Shot& shot) -> std::string {
    auto close = look(shot, 0);
    if (Shot::colour(close.circle) == Shot::colour(normal_circle))
      return "close does not show the pointer over it: " + e2e::describe(close);
    return unreadable(shot, {0});
  });
  ASSERT_TRUE(hovered && hovered->ok());
  const Rgb hover_circle = look(*hovered, 0).circle;
  run("xdotool mousedown 1");
  buttons_until("main", "pressed", [&](const Shot& shot) -> std::string {
    auto close = look(shot, 0);
    if (Shot::colour(close.circle) == Shot::colour(hover_circle))
      return "close does not show the press: " + e2e::describe(close);
    return unreadable(shot, {0});
  });
  // Released away from the button, which then does nothing.
  point_at_main(600, 400);
  run("xdotool mouseup 1");

  // With the settings window in front, the main window's buttons are in the background.
  program->control({{"menu", "about"}});
  wait_window("desktop-settings",
              [](const json& s) { return s.value("visible", false) && s.value("focused", false); });
  wait_window("main",
              [](const json& m) { return m.value("visible", false) && !m.value("focused", true); });
  buttons_until("main", "backdrop", [&](const Shot& shot) { return unreadable(shot, {0, 1, 2}); });

  ASSERT_TRUE(landed(desktop("about"), 1));
  buttons_until("desktop-settings", "normal", [&](const Shot& shot) -> std::string {
    std::string failed = unreadable(shot, {0});
    const double close = look(shot, 0).contrast;
    for (std::size_t b : {1u, 2u})
      if (auto l = look(shot, b); l.contrast < 1.3 || l.contrast >= close)
        failed += std::string(kButtonNames[b]) +
                  " is not greyed beside close: " + e2e::describe(l) + "; ";
    return failed;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Themes, ButtonsUnderTheme,
    ::testing::Values(ThemeCase{"default", nullptr, false, 1},
                      ThemeCase{"adwaita_dark", "Adwaita:dark", false, 1},
                      ThemeCase{"prefer_dark", nullptr, true, 1},
                      ThemeCase{"high_contrast", "HighContrast", false, 1},
                      ThemeCase{"high_contrast_inverse", "HighContrastInverse", false, 1},
                      ThemeCase{"adwaita_dark_at_scale_2", "Adwaita:dark", false, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
