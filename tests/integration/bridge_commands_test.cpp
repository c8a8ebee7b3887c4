#include <gtest/gtest.h>

#include <chrono>

#include "desktop_shell/channel.hpp"
#include "desktop_shell/main_window.hpp"
#include "desktop_shell/page_scripts.hpp"
#include "desktop_shell/startup.hpp"
#include "platform/headless/headless_opener.hpp"
#include "support_headless/headless_fixture.hpp"
#include "support_headless/program_fixture.hpp"
#include "updates/updates.hpp"

namespace tavrin::desktop_shell {
namespace {

using platform::InvokeBody;
using platform::InvokeReply;
using platform::headless::HeadlessApp;
using platform::headless::HeadlessLaunch;
using platform::headless::HeadlessOpener;

InvokeBody json(std::string text) { return {InvokeBody::Kind::Json, std::move(text)}; }

// The whole program on the headless backend: the access judgement, the dispatcher and the
// facility commands, called from the program's own web views.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    override_host_settings_for_tests({"public", "tavrin.test", "tavrin-qa.quenlo.test"});
    Program program = make_program(testing::shared_app_context());
    launched = platform::headless::launch(program.config, program.handlers, testing::test_process(),
                                          {testing::user_paths_in(temp.path()), runtime,
                                           [this](platform::headless::HeadlessApp& app) {
                                             app.manage<platform::Opener>(opener);
                                             (void)testing::hold_update_monitor(app);
                                           }});
    ASSERT_FALSE(launched.exit_code) << launched.fatal;
    app = launched.app.get();
  }
  void TearDown() override {
    launched = {};
    override_host_settings_for_tests(HostSettings::from_build());
  }

  InvokeReply call(const std::string& webview, const std::string& command,
                   InvokeBody body = json("{}")) {
    auto reply = app->invoke(webview, command, std::move(body));
    EXPECT_TRUE(app->pump_until([&] {
      return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    })) << command;
    return reply.get();
  }

  void expect_error(const InvokeReply& reply, const std::string& text) {
    EXPECT_EQ(reply.kind, InvokeReply::Kind::Error) << reply.data;
    EXPECT_EQ(reply.data, text);
  }
  void expect_json(const InvokeReply& reply, const std::string& text) {
    EXPECT_EQ(reply.kind, InvokeReply::Kind::Json) << reply.data;
    EXPECT_EQ(reply.data, text);
  }

  std::shared_ptr<platform::headless::HeadlessWebView> view(const char* label) {
    return app->headless_webview(label);
  }

  testing::TempFolder temp;
  std::shared_ptr<platform::Runtime> runtime = std::make_shared<platform::Runtime>(2, 2);
  std::shared_ptr<HeadlessOpener> opener = std::make_shared<HeadlessOpener>();
  HeadlessLaunch launched;
  HeadlessApp* app = nullptr;
};

TEST_F(BridgeTest, PagesAreJudgedByTheirOriginBeforeAnyHandler) {
  auto content = view(kMainContentLabel);
  ASSERT_EQ(content->url(), "https://tavrin.test/papers");
  expect_json(call(kMainToolbarLabel, "set_desktop_navigation_state",
                   json(R"({"canGoBack":true,"canGoForward":false})")),
              "null");
  expect_json(
      call(kMainContentLabel, "set_desktop_toolbar_state", json(R"({"showSidebarToggle":false})")),
      "null");

  for (const char* page : {"http://127.0.0.1:3001/", "about:blank", "https://tavrin.test:8443/"}) {
    ASSERT_TRUE(content->navigate(page));
    expect_error(call(kMainContentLabel, "get_desktop_update_state"),
                 "Command get_desktop_update_state not allowed by ACL");
  }
  ASSERT_TRUE(content->navigate("http://localhost:3001/papers"));
  EXPECT_EQ(call(kMainContentLabel, "get_desktop_update_state").kind, InvokeReply::Kind::Json);

  for (const char* name : {"has_desktop_first_launch_marker", "mark_desktop_first_launch_recorded",
                           "get-desktop-update-state", "plugin:dialog|message"}) {
    expect_error(call(kMainToolbarLabel, name),
                 "Command " + std::string(name) + " not allowed by ACL");
  }
}

TEST_F(BridgeTest, PushesReachTheirWebViews) {
  auto toolbar = view(kMainToolbarLabel);
  auto content = view(kMainContentLabel);
  toolbar->clear_evaluated();
  content->clear_evaluated();
  expect_json(
      call(kMainContentLabel, "set_desktop_toolbar_state", json(R"({"showSidebarToggle":false})")),
      "null");
  expect_json(call(kMainContentLabel, "set_desktop_navigation_state",
                   json(R"({"canGoBack":true,"canGoForward":false,"extra":1})")),
              "null");
  EXPECT_EQ(
      toolbar->evaluated(),
      (std::vector<std::string>{
          R"(window.__tavrinDesktopSetToolbarState?.({"showSidebarToggle":false});)",
          R"(window.__tavrinDesktopSetNavigationState?.({"canGoBack":true,"canGoForward":false});)"}));

  expect_json(call(kMainToolbarLabel, "set_desktop_toolbar_overlay",
                   json(R"({"expanded":false,"tooltip":[10,34,"新版本 0.2.0","修复"]})")),
              "null");
  expect_json(call(kMainToolbarLabel, "set_desktop_toolbar_overlay",
                   json(R"({"expanded":true,"tooltip":null})")),
              "null");
  EXPECT_EQ(
      content->evaluated(),
      (std::vector<std::string>{
          R"(window.__tavrinDesktopSetUpdateTooltip?.({"open":false,"tooltip":{"notes":"修复","title":"新版本 0.2.0","x":10.0,"y":34.0}});)",
          R"(window.__tavrinDesktopSetUpdateTooltip?.({"open":true,"tooltip":null});)"}));

  app->fail_next("eval", "the page is gone");
  expect_error(
      call(kMainContentLabel, "set_desktop_toolbar_state", json(R"({"showSidebarToggle":true})")),
      "the page is gone");
}

TEST_F(BridgeTest, PushesWithoutTheirWebViews) {
  app->destroy_window(kMainWindowLabel);
  ASSERT_FALSE(app->webview(kMainToolbarLabel));
  expect_json(set_desktop_toolbar_state(*app, true), "null");
  expect_json(set_desktop_navigation_state(*app, true, false), "null");
  expect_error(set_desktop_toolbar_overlay(*app, true, std::nullopt),
               "main content webview is not available");
  EXPECT_EQ(eval_in_content_webview(*app, "1"), "main content webview is not available");
  // With no content to steer, the in-app navigation only rebuilds and shows the main window.
  navigate_to_app_path_in_main_window(*app, "/papers");
  EXPECT_TRUE(app->window(kMainWindowLabel));
}

TEST_F(BridgeTest, ArgumentErrorsComeBackThroughTheWholePath) {
  expect_error(
      call(kMainContentLabel, "set_desktop_navigation_state", json(R"({"canGoBack":true})")),
      "invalid args `canGoForward` for command `set_desktop_navigation_state`: command "
      "set_desktop_navigation_state missing required key canGoForward");
  expect_error(call(kMainContentLabel, "open_trusted_external_url",
                    {InvokeBody::Kind::Bytes, std::string(16, '\0')}),
               "invalid args `url` for command `open_trusted_external_url`: command "
               "open_trusted_external_url expected a value for key url but the IPC call used a "
               "bytes payload");
}

TEST_F(BridgeTest, TrustedExternalUrlsGoToTheSystemOpener) {
  expect_json(call(kMainContentLabel, "open_trusted_external_url",
                   json(R"({"url":"https://TAVRIN.test/pricing?a=1"})")),
              "null");
  expect_json(call(kMainContentLabel, "open_trusted_external_url",
                   json(R"({"url":"https://elsewhere.test/"})")),
              "null");
  expect_error(call(kMainContentLabel, "open_trusted_external_url", json(R"({"url":"pricing"})")),
               "relative URL without a base");
  EXPECT_EQ(opener->opened(), std::vector<std::string>{"https://tavrin.test/pricing?a=1"});
}

TEST_F(BridgeTest, OpenerCommandIsBoundedByTheAllowList) {
  expect_json(call(kMainContentLabel, "plugin:opener|open_url",
                   json(R"({"url":"https://tavrin.test/docs#a"})")),
              "null");
  expect_error(call(kMainContentLabel, "plugin:opener|open_url",
                    json(R"({"url":"https://tavrin.test/docs","with":"firefox"})")),
               "Not allowed to open url https://tavrin.test/docs with firefox");
  expect_error(call(kMainContentLabel, "plugin:opener|open_url",
                    json(R"({"url":"http://tavrin.test/docs"})")),
               "Not allowed to open url http://tavrin.test/docs");
  opener->fail_next("no handler for this URL");
  expect_error(
      call(kMainContentLabel, "plugin:opener|open_url", json(R"({"url":"https://tavrin.test/x"})")),
      "no handler for this URL");
  EXPECT_EQ(opener->opened(), std::vector<std::string>{"https://tavrin.test/docs#a"});
}

TEST_F(BridgeTest, WindowAndWebViewFacilities) {
  auto window = app->headless_window(kMainWindowLabel);
  expect_json(call(kMainContentLabel, "plugin:window|minimize"), "null");
  EXPECT_TRUE(window->minimized);
  expect_json(call(kMainToolbarLabel, "plugin:window|internal_toggle_maximize"), "null");
  EXPECT_TRUE(window->maximized);
  expect_json(call(kMainToolbarLabel, "plugin:window|toggle_maximize"), "null");
  EXPECT_FALSE(window->maximized);
  expect_json(call(kMainToolbarLabel, "plugin:window|start_dragging"), "null");
  expect_json(call(kMainToolbarLabel, "plugin:notification|is_permission_granted"), "true");
  // Public build: no developer tools, and no error either.
  expect_json(call(kMainContentLabel, "plugin:webview|internal_toggle_devtools"), "null");
  EXPECT_FALSE(view(kMainContentLabel)->is_devtools_open());
  EXPECT_FALSE(view(kMainContentLabel)->settings().devtools);
  // Closing the main window only hides it.
  expect_json(call(kMainToolbarLabel, "plugin:window|close"), "null");
  EXPECT_FALSE(window->visible);
}

TEST_F(BridgeTest, UpdaterCommandsPassThroughTheUpdateLock) {
  const auto downloading = updates::desktop_update_state_with_metadata(
      updates::DesktopUpdatePhase::Downloading, "0.2.0", 1, 2, std::nullopt, {});
  updates::replace_desktop_update_state(*app, downloading, false);
  for (const char* page : {kMainContentLabel, kMainToolbarLabel}) {
    for (const char* command : {"plugin:updater|check", "plugin:updater|download_and_install"})
      expect_error(call(page, command), "更新正在进行或已准备，请在更新窗口查看进度。");
    // The program's own check answers the flow's state.
    expect_json(call(page, "check_desktop_update"),
                R"({"available":true,"version":"0.2.0","current_version":"0.1.12",)"
                R"("notes":null,"policy":"prompt","mandatory":false,)"
                R"("minimum_supported_version":null})");
  }
  EXPECT_EQ(updates::current_desktop_update_state(*app), downloading);
}

TEST_F(BridgeTest, ContentHooksAndScriptsAreInstalled) {
  auto content = view(kMainContentLabel);
  const auto& scripts = content->settings().initialization_scripts;
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_NE(scripts[0].find("window.__TAVRIN_DESKTOP_INFO__ = Object.freeze({"), std::string::npos);
  EXPECT_NE(scripts[0].find("version: \"0.1.12\""), std::string::npos);
  EXPECT_NE(scripts[1].find("plugin:opener|open_url"), std::string::npos);

  EXPECT_FALSE(content->simulate_navigation("https://tavrin.test/pricing"));
  EXPECT_FALSE(content->simulate_navigation("https://elsewhere.test/"));
  EXPECT_TRUE(content->simulate_navigation("https://tavrin.test/notes/1"));
  EXPECT_EQ(content->simulate_new_window("https://elsewhere.test/"),
            platform::NewWindowResponse::Deny);
  EXPECT_EQ(opener->opened(), std::vector<std::string>{"https://tavrin.test/pricing"});
  EXPECT_EQ(content->url(), "https://tavrin.test/notes/1");
}

}  // namespace
}  // namespace tavrin::desktop_shell
