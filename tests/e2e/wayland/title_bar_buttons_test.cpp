// The overlay title-bar buttons of the program as a native client of sway, clicked with a pointer
// that sway itself moves and presses: the settings window shows its three buttons (close active,
// minimise and maximise greyed) and a click on close takes it off the screen; on the main window a
// click on close hides it. sway refuses a client's maximise and minimise requests of a floating
// window (it answers with the size it chose), so a click on those shows nothing on sway.
#include <gtest/gtest.h>

#include <string>

#include "e2e/harness/button_shot.hpp"
#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/loopback_server.hpp"
#include "e2e/harness/window_reports.hpp"
#include "e2e/wayland/sway_test.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace e2e = tavrin::e2e;
using e2e::kAppId;
using e2e::ProgramRun;
using e2e::Rgb;

constexpr const char* kStandIn = "http://localhost:3001";
constexpr const char* kMainTitle = "Tavrin 塔文";
constexpr const char* kSettingsTitle = "Tavrin 设置";
constexpr Rgb kPageColour{0x1e, 0x88, 0xe5};

// The web application's stand-in: every page in one colour, reporting its load.
class StandIn {
 public:
  StandIn()
      : server_(3001, [](httplib::Server& server) {
          server.Get(".*", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(
                "<!doctype html><html><head><meta charset='utf-8'><style>html,body{margin:0;"
                "height:100%;background:#1e88e5}</style></head><body><script>addEventListener("
                "'load', () => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', "
                "{landed: location.href}));</script></body></html>",
                "text/html; charset=utf-8");
          });
        }) {}
  bool bound() const { return server_.bound(); }

 private:
  e2e::LoopbackServer server_;
};

class TitleBarButtons : public e2e::SwayTest {
 protected:
  // Screenshots the buttons' row of `view` until `failed` finds nothing wrong with one.
  std::string buttons_until(const json& view,
                            const std::function<std::string(const e2e::Shot&)>& failed) {
    const auto [x, y] = content_origin(view);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::string why = "no screenshot";
    while (std::chrono::steady_clock::now() < deadline) {
      const auto file = root.path() / ("buttons-" + std::to_string(++shots) + ".png");
      if (sway->screenshot(file, x, y, 100, 44)) {
        e2e::Shot shot(file.string());
        why = shot.ok() ? failed(shot) : shot.error();
        if (why.empty()) {
          std::filesystem::copy_file(
              file, std::filesystem::path(TAVRIN_E2E_ARTIFACTS) / "wayland-settings-buttons.png",
              std::filesystem::copy_options::overwrite_existing);
          return why;
        }
      }
      std::this_thread::sleep_for(200ms);
    }
    return why;
  }

  int shots = 0;
};

TEST_F(TitleBarButtons, CloseTakesTheSettingsWindowAndTheMainWindowOffTheScreen) {
  StandIn stand_in;
  ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken";
  ASSERT_TRUE(input().ready()) << "no pointer or keyboard on sway's seat";
  ProgramRun program(root.path(), client_env({{"TAVRIN_E2E_HOST", kStandIn}}));
  ASSERT_TRUE(program.wait_report("ready")) << sway->log_tail();
  json main =
      sway->wait_titled(kAppId, kMainTitle, [](const json& v) { return v["visible"] == true; });
  ASSERT_TRUE(main.is_object()) << "no main window on sway";

  program.control({{"menu", "about"}});
  const std::string about = kStandIn + std::string("/desktop?action=about&presentation=window");
  ASSERT_TRUE(program.wait_report_if(
      "ipc",
      [&](const json& r) {
        return r["payload"].is_object() && r["payload"].value("landed", "") == about;
      },
      60s))
      << "the settings page never loaded";
  const json settings = sway->wait_titled(kAppId, kSettingsTitle, [](const json& v) {
    return v["visible"] == true && v["focused"] == true;
  });
  ASSERT_TRUE(settings.is_object()) << "no settings window on sway";
  EXPECT_EQ(settings["shell"], "xdg_shell");
  EXPECT_EQ(settings["rect"]["width"], 860);
  EXPECT_EQ(settings["rect"]["height"], 680);
  EXPECT_EQ(buttons_until(settings,
                          [](const e2e::Shot& shot) -> std::string {
                            // Over the page, which shows beside them.
                            if (shot.box(90, 30, kPageColour).differing > 0)
                              return "the page does not show beside the buttons";
                            return e2e::settings_buttons_failures(shot, kPageColour);
                          }),
            "");

  const auto [sx, sy] = content_origin(settings);
  ASSERT_TRUE(input().click(sx + e2e::kButtonCentres[0], sy + 22));
  EXPECT_TRUE(sway->wait_gone(kAppId, kSettingsTitle)) << "the settings window is still there";
  const json closed = e2e::window_report(program, "desktop-settings");
  EXPECT_TRUE(closed.is_null() || closed["visible"] == false) << closed.dump();

  // The main window's close hides it; the program goes on.
  main = sway->wait_titled(kAppId, kMainTitle, [](const json& v) { return v["focused"] == true; });
  const auto [mx, my] = content_origin(main);
  ASSERT_TRUE(input().click(mx + e2e::kButtonCentres[0], my + 22));
  EXPECT_TRUE(sway->wait_gone(kAppId, kMainTitle)) << "the main window is still there";
  const json hidden = e2e::window_report(program, "main");
  ASSERT_TRUE(hidden.is_object()) << "closing the main window ended the program";
  EXPECT_EQ(hidden["visible"], false);
}

}  // namespace
