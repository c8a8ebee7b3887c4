// The program as a native Wayland client of a real compositor (sway, headless): start-up and the
// main window's layout, the application id, and a later launch that hands its activation token
// over to bring the window back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "e2e/harness/e2e_driver.hpp"
#include "e2e/wayland/sway_test.hpp"

namespace {

using nlohmann::json;
using tavrin::e2e::kAppId;
using tavrin::e2e::ProgramRun;
using tavrin::e2e::SwayTest;
using namespace std::chrono_literals;

TEST_F(SwayTest, StartsAsANativeClientWithTheToolbarAboveTheContentAndItsApplicationId) {
  ProgramRun program(root.path(), client_env());
  auto ready = program.wait_report("ready");
  ASSERT_TRUE(ready) << "no main window under sway:\n" << sway->log_tail();
  EXPECT_EQ((*ready)["inner"], json::array({1280, 860}));
  EXPECT_EQ((*ready)["toolbar"], json::array({0, 0, 1280, 44}));
  EXPECT_EQ((*ready)["content"], json::array({0, 44, 1280, 816}));

  auto view = sway->wait_view(kAppId, [](const json& v) { return v["visible"] == true; });
  ASSERT_TRUE(view.is_object()) << "no window with the application id " << kAppId;
  EXPECT_EQ(view["shell"], "xdg_shell") << "a native Wayland window, not an X11 one";
  EXPECT_EQ(view["focused"], true);
  EXPECT_EQ(view["name"], "Tavrin 塔文");
}

// The compositor decides with the token: one it never gave out is refused and the window stays
// away; a launcher's own brings it back on screen with the focus.
TEST_F(SwayTest, SecondLaunchWithTheLaunchersTokenBringsTheCoveredWindowBack) {
  ProgramRun first(root.path(), client_env());
  ASSERT_TRUE(first.wait_report("ready")) << sway->log_tail();
  ASSERT_TRUE(
      sway->wait_view(kAppId, [](const json& v) { return v["focused"] == true; }).is_object());
  sway->message(std::string("'[app_id=\"") + kAppId + "\"] move container to workspace 2'");
  auto away = sway->wait_view(kAppId, [](const json& v) { return v["visible"] == false; });
  ASSERT_EQ(away["visible"], false) << "the window was not put out of sight";

  std::size_t log_at = sway->log().size();
  {
    ProgramRun stranger(root.path(), client_env({{"XDG_ACTIVATION_TOKEN", "never-given-out"}}));
    EXPECT_EQ(stranger.wait_exit(30s), 0);
    EXPECT_TRUE(sway->wait_log("Rejecting activate request: unknown token", log_at))
        << "the token never reached the compositor:\n"
        << sway->log_tail();
    EXPECT_EQ(sway->view(kAppId)["visible"], false);
  }

  const std::string token = launcher_token();
  ASSERT_FALSE(token.empty());
  ASSERT_EQ(token.find_first_of(" \n"), std::string::npos) << token;
  log_at = sway->log().size();
  ProgramRun second(root.path(), client_env({{"XDG_ACTIVATION_TOKEN", token}}));
  EXPECT_EQ(second.wait_exit(30s), 0);
  auto handed = first.wait_report_if(
      "second-instance", [&](const json& r) { return r["activation_token"] == token; }, 30s);
  ASSERT_TRUE(handed) << "the running instance never had the token";

  auto back = sway->wait_view(
      kAppId, [](const json& v) { return v["visible"] == true && v["focused"] == true; });
  EXPECT_EQ(back["visible"], true) << sway->log_tail();
  EXPECT_EQ(back["focused"], true);
  EXPECT_EQ(sway->log().find("Rejecting activate request", log_at), std::string::npos)
      << "the compositor refused the launcher's token";
  EXPECT_EQ(first.reports("ready").size(), 1u) << "the second launch built nothing";
}

}  // namespace
