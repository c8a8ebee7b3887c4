// The toolbar actions, the context menu and the menu events through the whole program on the
// headless backend: the access judgement, argument decoding, the dispatcher and the shell.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "desktop_shell/app_menu.hpp"
#include "desktop_shell/channel.hpp"
#include "desktop_shell/context_menu.hpp"
#include "desktop_shell/main_window.hpp"
#include "desktop_shell/startup.hpp"
#include "desktop_shell/toolbar_actions.hpp"
#include "support_headless/headless_fixture.hpp"
#include "support_headless/program_fixture.hpp"
#include "updates/relaunch.hpp"

namespace tavrin::desktop_shell {
namespace {

using platform::InvokeBody;
using platform::InvokeReply;
using platform::MenuItem;
using platform::headless::HeadlessApp;
using platform::headless::HeadlessLaunch;

// The value is dumped to text, so the arguments go through the program's own decoding as a page's
// would.
InvokeBody json(const nlohmann::json& value) { return {InvokeBody::Kind::Json, value.dump()}; }

// Each test runs once per channel name given as its parameter. Starting lives in launch() rather
// than in SetUp(), so a test can stop the program and start it again in the middle.
class ToolbarCommands : public ::testing::TestWithParam<const char*> {
 public:
  void SetUp() override { launch(GetParam()); }
  void TearDown() override {
    // The app goes first, while the overridden settings still hold, and only then are the build's
    // settings put back for later tests. `app` points to nothing valid from here until the next
    // launch().
    launched = {};
    override_host_settings_for_tests(HostSettings::from_build());
  }

  void launch(const std::string& channel) {
    // The override has to come before make_program() and the start, so that both see the chosen
    // channel and test hosts.
    override_host_settings_for_tests({channel, "tavrin.test", "tavrin-qa.quenlo.test"});
    Program program = make_program(testing::shared_app_context());
    launched = platform::headless::launch(program.config, program.handlers, testing::test_process(),
                                          {testing::user_paths_in(temp.path()), runtime, {}});
    // A set exit code means the program ended during its start, and `fatal` then says why. ASSERT
    // leaves only this function, not the test that called it.
    ASSERT_FALSE(launched.exit_code) << launched.fatal;
    // A plain pointer into `launched`, which owns the app; every launch must refresh it.
    app = launched.app.get();
    // The internal channel's content starts blank and then loads the start page.
    ASSERT_TRUE(app->pump_until([&] { return content()->url() != "about:blank"; }));
  }

  InvokeReply call(const std::string& webview, const std::string& command,
                   const nlohmann::json& args) {
    auto reply = app->invoke(webview, command, json(args));
    // The reply may need work that the app runs on this thread, so the loop is pumped while the
    // future is polled with a zero wait. A plain get() here would block the thread that has to
    // produce the answer.
    EXPECT_TRUE(app->pump_until([&] {
      return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    })) << command;
    return reply.get();
  }
  // Calls come from the toolbar page unless a test names another webview, as the return-to-main
  // test does with the content page.
  InvokeReply action(const nlohmann::json& args, const std::string& webview = kMainToolbarLabel) {
    return call(webview, "desktop_toolbar_action", args);
  }

  // Looked up by label on each call, so the result follows a relaunch instead of holding a window
  // of the stopped app.
  std::shared_ptr<platform::headless::HeadlessWindow> main_window() {
    return app->headless_window(kMainWindowLabel);
  }
  std::shared_ptr<platform::headless::HeadlessWebView> content() {
    return app->headless_webview(kMainContentLabel);
  }

  // Members are destroyed in reverse order, so the folder outlasts the runtime and the app that
  // use it. A relaunch within one test reuses the same folder.
  testing::TempFolder temp;
  std::shared_ptr<platform::Runtime> runtime = std::make_shared<platform::Runtime>(2, 2);
  HeadlessLaunch launched;
  HeadlessApp* app = nullptr;
};

// An empty `error` stands for success, which these commands answer with the JSON text null.
// Otherwise the reply must be an error with exactly this text.
void expect_reply(const InvokeReply& reply, const std::string& error) {
  if (error.empty()) {
    EXPECT_EQ(reply.kind, InvokeReply::Kind::Json) << reply.data;
    EXPECT_EQ(reply.data, "null");
  } else {
    EXPECT_EQ(reply.kind, InvokeReply::Kind::Error) << reply.data;
    EXPECT_EQ(reply.data, error);
  }
}

struct ActionCase {
  const char* name;
  nlohmann::json args;
  std::string error;  // empty: the reply is null
  // What the shell must show afterwards.
  std::function<void(ToolbarCommands&)> check;
};

// Searches the shell's call log, whose entries are the operation and the window label, such as
// "maximize main". The log shows that an operation was asked for, which window state alone cannot.
bool was_called(ToolbarCommands& t, const std::string& call) {
  auto calls = t.app->calls();
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// `detail` is pasted in as JSON text and the whole script is compared, so key order and number
// format count: 1200 and 1200.0 would differ.
std::string settings_menu_event(const std::string& detail) {
  return "window.dispatchEvent(new CustomEvent('tavrin-desktop:toggle-settings-menu', { detail: " +
         detail + " }));";
}

using ToolbarActionTable = ToolbarCommands;

TEST_P(ToolbarActionTable, EveryActionThroughTheDispatcher) {
  using Evaluated = std::vector<std::string>;
  // Rows with an error and no check cover refusals. The close-utility rows separate a label that
  // is no utility window (none, or "main") from a known one that is not open. Action names match
  // exactly, and a refused name is echoed unchanged, blank included.
  const std::vector<ActionCase> cases = {
      {"back",
       {{"action", "back"}},
       "",
       [](ToolbarCommands& t) {
         // Comparing the whole list also proves that no second script ran.
         EXPECT_EQ(t.content()->evaluated(), Evaluated{"window.history.back();"});
       }},
      {"forward",
       {{"action", "forward"}},
       "",
       [](ToolbarCommands& t) {
         EXPECT_EQ(t.content()->evaluated(), Evaluated{"window.history.forward();"});
       }},
      {"reload",
       {{"action", "reload"}},
       "",
       [](ToolbarCommands& t) { EXPECT_EQ(t.content()->reloads(), 1); }},
      {"minimize",
       {{"action", "minimize"}},
       "",
       [](ToolbarCommands& t) { EXPECT_TRUE(t.main_window()->minimized); }},
      {"close hides, twice",
       {{"action", "close"}},
       "",
       [](ToolbarCommands& t) {
         EXPECT_FALSE(t.main_window()->visible);
         // The window is already hidden here, so this second close shows that the action repeats
         // without an error and without destroying the window.
         expect_reply(t.action({{"action", "close"}}), "");
         EXPECT_FALSE(t.main_window()->visible) << "closing a hidden window keeps it hidden";
         EXPECT_TRUE(t.main_window()->alive());
       }},
      {"toggle-maximize twice",
       {{"action", "toggle-maximize"}},
       "",
       [](ToolbarCommands& t) {
         EXPECT_TRUE(t.main_window()->maximized);
         // The first call found the window unmaximized and maximized it; this one finds it
         // maximized and must take the other branch.
         expect_reply(t.action({{"action", "toggle-maximize"}}), "");
         EXPECT_FALSE(t.main_window()->maximized) << "back to its former size";
         EXPECT_TRUE(was_called(t, "maximize main"));
         EXPECT_TRUE(was_called(t, "unmaximize main"));
       }},
      {"start-dragging",
       {{"action", "start-dragging"}},
       "",
       [](ToolbarCommands& t) { EXPECT_TRUE(was_called(t, "start_dragging main")); }},
      {"toggle-sidebar",
       {{"action", "toggle-sidebar"}},
       "",
       [](ToolbarCommands& t) {
         // The expected text comes from the program's own function, so this pins which script is
         // sent, not what it contains.
         EXPECT_EQ(t.content()->evaluated(), Evaluated{sidebar_toggle_script()});
       }},
      {"toggle-settings-menu without x and y",
       {{"action", "toggle-settings-menu"}},
       "",
       [](ToolbarCommands& t) {
         // Missing coordinates reach the page as explicit nulls, not as zeros or absent keys.
         EXPECT_EQ(t.content()->evaluated(),
                   Evaluated{settings_menu_event(R"({"x":null,"y":null})")});
       }},
      {"toggle-settings-menu with null x and y",
       {{"action", "toggle-settings-menu"},
        {"x", nullptr},
        {"y", nullptr},
        {"windowLabel", nullptr}},
       "",
       [](ToolbarCommands& t) {
         // An explicit null decodes like a missing key, so the event equals that of the previous
         // row.
         EXPECT_EQ(t.content()->evaluated(),
                   Evaluated{settings_menu_event(R"({"x":null,"y":null})")});
       }},
      {"toggle-settings-menu at 1200, 22",
       {{"action", "toggle-settings-menu"}, {"x", 1200}, {"y", 22}},
       "",
       [](ToolbarCommands& t) {
         // The whole numbers 1200 and 22 are decoded as floating point, hence 1200.0 and 22.0 in
         // the script.
         EXPECT_EQ(t.content()->evaluated(),
                   Evaluated{settings_menu_event(R"({"x":1200.0,"y":22.0})")});
       }},
      {"close-utility without a label",
       {{"action", "close-utility"}},
       "unknown desktop utility window",
       {}},
      {"close-utility from main",
       {{"action", "close-utility"}, {"windowLabel", "main"}},
       "unknown desktop utility window",
       {}},
      {"close-utility without a settings window",
       {{"action", "close-utility"}, {"windowLabel", "desktop-settings"}},
       "desktop utility window is not available",
       {}},
      {"a capital letter", {{"action", "Back"}}, "unknown toolbar action: Back", {}},
      {"a leading blank", {{"action", " back"}}, "unknown toolbar action:  back", {}},
      {"an empty action", {{"action", ""}}, "unknown toolbar action: ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp() ran once for the whole table, so each row restarts the program by hand. Without this
    // a window hidden or maximized by one row would change the next.
    TearDown();
    launch(GetParam());
    // Drops scripts evaluated during the start, so the checks see only what the action evaluated.
    content()->clear_evaluated();
    expect_reply(action(c.args), c.error);
    // An empty std::function tests false, which lets the error rows leave the check out.
    if (c.check) c.check(*this);
  }
}

TEST_P(ToolbarActionTable, RestartRelaunchesOnceAndExits) {
  std::vector<std::vector<std::string>> started;
  // Replaces the starter with one that records the command line and reports success, so no process
  // is started.
  app->manage(std::make_shared<updates::RelaunchStarter>(
      updates::RelaunchStarter{[&](const std::vector<std::string>& argv) -> support::Status {
        started.push_back(argv);
        return {};
      }}));
  expect_reply(action({{"action", "restart"}}), "");
  expect_reply(action({{"action", "restart"}}), "");  // one relaunch is already under way
  // Both calls were answered with null, yet only the first may have reached the starter.
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0][0], "/bin/sh");
  // The relaunch goes through the shell and ends with the executable path that test_process()
  // supplies.
  EXPECT_EQ(started[0].back(), "/opt/tavrin/tavrin-desktop");
  EXPECT_EQ(app->exit_code(), 0);
}

TEST_P(ToolbarActionTable, ReturnToMainWithoutASettingsWindowBringsTheMainWindowBack) {
  // Hidden first, since a window that was visible all along would prove nothing.
  ASSERT_TRUE(main_window()->hide());
  expect_reply(action({{"action", "return-to-main"}}), "");
  EXPECT_TRUE(main_window()->visible);
  EXPECT_TRUE(main_window()->focused);
}

TEST_P(ToolbarActionTable, SettingsSectionsOpenTheSettingsWindowOnTheirPage) {
  for (const char* section : {"report-issue", "check-update", "settings", "about"}) {
    ::testing::internal::CaptureStderr();
    expect_reply(action({{"action", section}}), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << section;
    auto page = app->headless_webview(kSettingsWindowLabel);
    ASSERT_TRUE(page) << section;
    const std::string address =
        configured_host() + "/desktop?action=" + section + "&presentation=window";
    // The page may load after the reply, so the address is awaited. For "about" it ends in
    // /desktop?action=about&presentation=window.
    EXPECT_TRUE(app->pump_until([&] { return page->url() == address; })) << section;
  }
  // The two are the main window and the settings window: the first section creates the latter and
  // the other three reuse it.
  EXPECT_EQ(app->windows().size(), 2u) << "one settings window for every section";
}

TEST_P(ToolbarActionTable, ActionsWithoutTheMainWindowOrItsContent) {
  app->destroy_window(kMainWindowLabel);
  for (const char* name : {"back", "forward", "reload", "toggle-sidebar", "toggle-settings-menu"}) {
    // With the main window gone, the command function is called directly rather than through a
    // page. The arguments are the action, x, y and the window label.
    expect_reply(desktop_toolbar_action(*app, {name, 10, 20, std::nullopt}),
                 "main content webview is not available");
  }
  for (const char* name : {"close", "minimize", "toggle-maximize", "start-dragging"}) {
    // These four act on the window itself, so they report the window as missing, not the content.
    expect_reply(desktop_toolbar_action(*app, {name}), "main window is not available");
  }
}

TEST_P(ToolbarActionTable, ShellFailuresComeBackAsTheirOwnText) {
  const std::pair<const char*, const char*> failing[] = {
      {"reload", "reload"},
      {"minimize", "minimize"},
      {"close", "close"},
      {"start-dragging", "start_dragging"},
      {"toggle-maximize", "is_maximized"},
      {"toggle-maximize", "maximize"},
      {"back", "eval"},
  };
  for (const auto& [name, operation] : failing) {
    // The failure is armed for the next use of one operation. toggle-maximize is listed twice
    // because it first asks is_maximized and then calls maximize, and either step can fail.
    app->fail_next(operation, std::string("the shell refused ") + operation);
    expect_reply(action({{"action", name}}), std::string("the shell refused ") + operation);
  }
  EXPECT_FALSE(main_window()->maximized);
}

TEST_P(ToolbarActionTable, CloseUtilityAndReturnToMainWithASettingsWindow) {
  auto open_settings = [&] {
    // The settings window is created directly, without a settings action, and the main window is
    // hidden so that its return can be seen.
    ASSERT_TRUE(app->create_window({.label = kSettingsWindowLabel}));
    ASSERT_TRUE(main_window()->hide());
  };
  open_settings();
  app->fail_next("close", "the settings window would not close");
  expect_reply(action({{"action", "close-utility"}, {"windowLabel", "desktop-settings"}}),
               "the settings window would not close");
  EXPECT_FALSE(main_window()->visible) << "the main window shows only when the other closed";

  // The armed failure was used up by the first attempt, so the same request now closes the window
  // and brings the main one back.
  expect_reply(action({{"action", "close-utility"}, {"windowLabel", "desktop-settings"}}), "");
  EXPECT_FALSE(app->window(kSettingsWindowLabel));
  EXPECT_TRUE(main_window()->visible);

  open_settings();
  app->fail_next("close", "the settings window would not close");
  expect_reply(action({{"action", "return-to-main"}}), "");
  EXPECT_TRUE(main_window()->visible) << "a failed close is ignored";
  // The failed close left the settings window open. The repeat closes it, and being sent from the
  // content page it shows that the toolbar is not the only permitted caller.
  expect_reply(action({{"action", "return-to-main"}}, kMainContentLabel), "");
  EXPECT_FALSE(app->window(kSettingsWindowLabel));
}

std::vector<std::string> texts_of(const platform::Menu& menu) {
  std::vector<std::string> texts;
  for (const auto& item : menu.items) texts.push_back(item.text);
  return texts;
}

TEST_P(ToolbarActionTable, ContextMenuPopsUpOnTheMainWindowAtThePoint) {
  const bool internal = std::string(GetParam()) == "internal";
  // The bridge sends the pointer's position in the content page, 44 points lower.
  expect_reply(call(kMainContentLabel, "show_desktop_context_menu", {{"x", 120}, {"y", 10 + 44}}),
               "");
  // Fractional coordinates must arrive unrounded.
  expect_reply(call(kMainContentLabel, "show_desktop_context_menu", {{"x", 3.5}, {"y", 700.25}}),
               "");
  const auto& popups = app->menu_popups();
  ASSERT_EQ(popups.size(), 2u) << "each request builds a menu of its own";
  EXPECT_EQ(popups[0].window, kMainWindowLabel);
  EXPECT_EQ(popups[0].position, (platform::LogicalPosition{120, 54}));
  EXPECT_EQ(popups[1].position, (platform::LogicalPosition{3.5, 700.25}));

  std::vector<MenuItem> expected = {MenuItem::action("check_update", "检查更新"),
                                    MenuItem::action("settings", "设置"),
                                    MenuItem::action("about", "关于 Tavrin")};
  if (internal) {
    // The internal channel puts its two entries ahead of the three public ones, which gives the
    // five texts counted below.
    expected.insert(expected.begin(),
                    {build_internal_environment_submenu(),
                     MenuItem::action("internal_open_devtools", "打开开发者工具（Console）",
                                      "CmdOrCtrl+Alt+I")});
  }
  EXPECT_EQ(popups[0].menu.items, expected);
  EXPECT_EQ(popups[1].menu, popups[0].menu);
  EXPECT_EQ(texts_of(popups[0].menu).size(), internal ? 5u : 3u);
  if (internal) {
    EXPECT_EQ(popups[0].menu.items[0].id, "internal_environment");
    EXPECT_TRUE(popups[0].menu.items[0].items[2].checked) << "the test host is configured";
  }

  // A click reaches the one menu-event handler, which opens the settings window's section.
  EXPECT_TRUE(app->click_menu_item("settings"));
  EXPECT_TRUE(app->window(kSettingsWindowLabel));
}

TEST_P(ToolbarActionTable, ContextMenuWithoutAMainWindowOrWhenThePopUpFails) {
  app->fail_next("popup_menu", "no pointer to pop up at");
  expect_reply(call(kMainContentLabel, "show_desktop_context_menu", {{"x", 1}, {"y", 2}}),
               "no pointer to pop up at");
  // Decoding fails before the command runs, and the message names both the argument and the
  // command.
  expect_reply(call(kMainContentLabel, "show_desktop_context_menu", {{"x", 1}}),
               "invalid args `y` for command `show_desktop_context_menu`: command "
               "show_desktop_context_menu missing required key y");
  app->destroy_window(kMainWindowLabel);
  // Without a main window the request succeeds and does nothing. The empty list below also shows
  // that the pop-up refused earlier was not recorded.
  expect_reply(show_desktop_context_menu(*app, kMainWindowLabel, 1, 2), "");
  EXPECT_TRUE(app->menu_popups().empty());
}

INSTANTIATE_TEST_SUITE_P(BothChannels, ToolbarActionTable, ::testing::Values("public", "internal"));

}  // namespace
}  // namespace tavrin::desktop_shell
