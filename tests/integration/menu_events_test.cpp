// The one menu-event handler through the whole program on the headless backend: every id of its
// table on both channels, ids in another letter case, and the internal ids on the public channel.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "desktop_shell/channel.hpp"
#include "desktop_shell/main_window.hpp"
#include "desktop_shell/menu_events.hpp"
#include "platform/headless/headless_notifications.hpp"
#include "support_headless/headless_program.hpp"

namespace tavrin::desktop_shell {
namespace {

using testing::HeadlessProgram;

// What one event left behind, handed to that id's check. It refers to the program and does not own
// it, so it lasts for one pass of the loop. The test fills it by position, so the order of the
// fields matters.
struct Outcome {
  HeadlessProgram& program;
  bool internal;
  std::string stderr_text;
  std::size_t calls_before;

  platform::headless::HeadlessApp& app() { return program.app(); }
  bool main_visible() { return app().headless_window(kMainWindowLabel)->visible; }
  // Nothing happened: no shell operation, no line on standard error, no exit.
  void expect_nothing() {
    // The count was taken after the test hid the main window, so the hiding itself does not count
    // as a result of the event.
    EXPECT_EQ(app().calls().size(), calls_before);
    EXPECT_EQ(stderr_text, "");
    EXPECT_FALSE(app().exit_code());
    EXPECT_FALSE(main_visible());
  }
  // The settings window shows the section's page of the configured host.
  void expect_settings(const std::string& action) {
    auto view = app().headless_webview(kSettingsWindowLabel);
    ASSERT_TRUE(view);
    const std::string address =
        configured_host() + "/desktop?action=" + action + "&presentation=window";
    // The internal window loads its page once its bootstrap thread has had the main thread.
    EXPECT_TRUE(app().pump_until([&] { return view->url() == address; })) << *view->url();
    // On the public channel the window is already showing; on the internal one it is still hidden
    // although its page address is set.
    EXPECT_EQ(app().headless_window(kSettingsWindowLabel)->visible, !internal);
    EXPECT_EQ(stderr_text, "");
  }
};

struct MenuEventCase {
  const char* id;
  std::function<void(Outcome&)> check;
};

// The index follows internal_environments: 0 production, 1 preview, 2 test. On the public channel
// these ids must do nothing at all.
void switched_to(Outcome& o, std::size_t index) {
  if (!o.internal) return o.expect_nothing();
  const auto environment = internal_environments()[index];
  EXPECT_EQ(configured_host(), environment.url);
  // The window was hidden before the event, so the switch itself must have shown it.
  EXPECT_TRUE(o.main_visible());
  EXPECT_EQ(o.app().headless_webview(kMainContentLabel)->url(), environment.url + "/papers");
  // The program knows its notifier by the general interface; the cast reaches the headless one,
  // which records what was sent.
  auto notifier = std::dynamic_pointer_cast<platform::headless::HeadlessNotifier>(
      o.app().state<platform::Notifier>());
  ASSERT_TRUE(notifier);
  ASSERT_EQ(notifier->sent().size(), 1u);
  EXPECT_EQ(notifier->sent()[0].notification.title, "Tavrin 内部环境已切换");
}

// Ids must match exactly. check_update opens the page whose action is spelled check-update, yet
// check-update sent as an id does nothing, and neither does "about " with its trailing space.
const MenuEventCase kCases[] = {
    {"open",
     [](Outcome& o) {
       EXPECT_TRUE(o.main_visible());
       EXPECT_TRUE(o.app().headless_window(kMainWindowLabel)->focused);
       // Opening the main window must not create the settings window too.
       EXPECT_FALSE(o.app().window(kSettingsWindowLabel));
     }},
    {"reload",
     [](Outcome& o) {
       EXPECT_EQ(o.app().headless_webview(kMainContentLabel)->reloads(), 1);
       EXPECT_TRUE(o.main_visible()) << "the hidden window comes back";
     }},
    {"check_update", [](Outcome& o) { o.expect_settings("check-update"); }},
    {"settings", [](Outcome& o) { o.expect_settings("settings"); }},
    {"about", [](Outcome& o) { o.expect_settings("about"); }},
    {"quit", [](Outcome& o) { EXPECT_EQ(o.app().exit_code(), 0); }},
    {"internal_open_devtools",
     [](Outcome& o) {
       if (!o.internal) return o.expect_nothing();
       // The id is handled, since it prints this line, but it makes no shell call.
       EXPECT_EQ(o.stderr_text, "[Tavrin Desktop] developer tools are unavailable in this build\n");
       EXPECT_EQ(o.app().calls().size(), o.calls_before) << "no developer tools open";
     }},
    {"internal_environment_production", [](Outcome& o) { switched_to(o, 0); }},
    {"internal_environment_preview", [](Outcome& o) { switched_to(o, 1); }},
    {"internal_environment_test", [](Outcome& o) { switched_to(o, 2); }},
    {"Open", [](Outcome& o) { o.expect_nothing(); }},
    {"RELOAD", [](Outcome& o) { o.expect_nothing(); }},
    {"Quit", [](Outcome& o) { o.expect_nothing(); }},
    {"check-update", [](Outcome& o) { o.expect_nothing(); }},
    {"Internal_Environment_Test", [](Outcome& o) { o.expect_nothing(); }},
    {"about ", [](Outcome& o) { o.expect_nothing(); }},
    {"", [](Outcome& o) { o.expect_nothing(); }},
};

class MenuEvents : public ::testing::TestWithParam<const char*> {};

TEST_P(MenuEvents, EachIdDoesExactlyItsAction) {
  const bool internal = std::string(GetParam()) == "internal";
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("id \"") + c.id + "\"");
    // A new program for each id, because a quit, a switched host or a sent notification would
    // spoil the checks of the next one.
    HeadlessProgram program(GetParam());
    ASSERT_TRUE(program.started()) << program.fatal();
    auto& app = program.app();
    // Waits for the first page, so that start-up's own navigation is not mistaken for an effect of
    // the event.
    ASSERT_TRUE(
        app.pump_until([&] { return app.webview(kMainContentLabel)->url() != "about:blank"; }));
    // Hiding comes before the call count is taken, and makes it visible whether an action brings
    // the window back.
    ASSERT_TRUE(app.window(kMainWindowLabel)->hide());
    Outcome outcome{program, internal, "", app.calls().size()};
    ::testing::internal::CaptureStderr();
    // The handler is called directly instead of through a menu click, so ids that no menu item
    // carries can be sent as well.
    handle_menu_event(app, c.id);
    // Runs work the handler queued for the main thread while standard error is still captured.
    app.pump();
    outcome.stderr_text = ::testing::internal::GetCapturedStderr();
    c.check(outcome);
  }
}

INSTANTIATE_TEST_SUITE_P(BothChannels, MenuEvents, ::testing::Values("public", "internal"));

}  // namespace
}  // namespace tavrin::desktop_shell
