/*
 * Launches the whole program on the headless backend and checks what start-up builds, how it
 * fails, and how the main window reacts to close, focus, resize, page loads and a second launch.
 * Tests go through start(), which can run a hook just before the program's own setup, and then
 * send events to the app it returns. The launches of one test share a folder and a runtime, so
 * calling start() again while the first app lives acts as a second launch. The update monitor is
 * held back: its nudges land in a channel that nudged() empties one at a time.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "desktop_diagnostics/updater_outcome.hpp"
#include "desktop_shell/channel.hpp"
#include "desktop_shell/main_window.hpp"
#include "desktop_shell/startup.hpp"
#include "platform/headless/headless_dialogs.hpp"
#include "support_headless/headless_fixture.hpp"
#include "support_headless/program_fixture.hpp"
#include "updates/update_monitor.hpp"
#include "updates/update_store.hpp"

namespace tavrin::desktop_shell {
namespace {

using platform::headless::HeadlessApp;
using platform::headless::HeadlessLaunch;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The override is global, so TearDown puts the built-in settings back for whichever test runs
    // next. The fields are the channel, the public host and the internal test host.
    override_host_settings_for_tests({"public", "tavrin.test", "tavrin-qa.quenlo.test"});
  }
  void TearDown() override { override_host_settings_for_tests(HostSettings::from_build()); }

  // Launches the program. An empty exit_code in the result means it started. `before_setup` sees
  // the app before any of the program's setup has run, which makes it the place to arm failures
  // that setup should meet.
  HeadlessLaunch start(std::function<void(HeadlessApp&)> before_setup = {},
                       platform::ProcessInfo process = testing::test_process()) {
    Program program = make_program(testing::shared_app_context());
    if (before_setup) {
      // The original handler is copied out first, because the wrapper replaces it in the same
      // field and would otherwise end up calling itself.
      auto setup = program.handlers.setup;
      program.handlers.setup = [setup, before_setup](platform::App& app) {
        before_setup(static_cast<HeadlessApp&>(app));
        return setup(app);
      };
    }
    return platform::headless::launch(
        program.config, program.handlers, std::move(process),
        {testing::user_paths_in(temp.path()), runtime,
         [this](HeadlessApp& app) { nudges.emplace(testing::hold_update_monitor(app)); }});
  }

  // Takes one nudge off the channel if there is one, so a second call asks about a further nudge.
  // Waits at most a millisecond and needs an earlier start().
  bool nudged() {
    return nudges->recv_timeout(std::chrono::milliseconds(1)).first ==
           platform::RecvStatus::Received;
  }

  // Declared first and so destroyed last: the folder outlives the channel and the runtime.
  testing::TempFolder temp;
  std::optional<platform::ChannelReceiver<int>> nudges;
  std::shared_ptr<platform::Runtime> runtime = std::make_shared<platform::Runtime>(2, 2);
};

TEST_F(StartupTest, BuildsTheMainWindowWithBothWebViews) {
  auto launched = start();
  ASSERT_FALSE(launched.exit_code) << launched.fatal;
  auto& app = *launched.app;
  auto window = app.headless_window(kMainWindowLabel);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->settings().title, "Tavrin 塔文");
  EXPECT_EQ(window->settings().inner_size, (platform::LogicalSize{1280, 860}));
  EXPECT_EQ(window->settings().min_inner_size, (platform::LogicalSize{960, 640}));
  auto toolbar = app.headless_webview(kMainToolbarLabel);
  auto content = app.headless_webview(kMainContentLabel);
  ASSERT_TRUE(toolbar && content);
  EXPECT_EQ(toolbar->url(), "tavrin://localhost/toolbar.html");
  EXPECT_EQ(content->url(), "https://tavrin.test/papers");
  EXPECT_EQ(*toolbar->bounds(), (platform::LogicalBounds{{0, 0}, {1280, 44}}));
  // The content takes what the 44-high toolbar leaves: 860 - 44 = 816.
  EXPECT_EQ(*content->bounds(), (platform::LogicalBounds{{0, 44}, {1280, 816}}));
  EXPECT_FALSE(content->settings().drag_drop_interception);
  EXPECT_TRUE(toolbar->settings().drag_drop_interception);
  EXPECT_EQ(content->settings().user_agent, desktop_user_agent());
  EXPECT_EQ(app.state<updates::DesktopRestartTarget>()->path, "/opt/tavrin/tavrin-desktop");
}

// Makes the first window fail and then looks at the states. Whatever is found was registered
// before that point, and so is there for anything a window or its pages trigger.
TEST_F(StartupTest, StatesExistBeforeTheFirstWindow) {
  bool seen = false;
  auto launched = start([&](HeadlessApp& app) {
    app.fail_next("create_window", "no display");
    seen = true;
  });
  // Proves that the hook ran, so the failure below is the armed one.
  ASSERT_TRUE(seen);
  ASSERT_EQ(launched.exit_code, 101);
  EXPECT_EQ(launched.fatal, "Failed to setup app: error encountered during setup hook: no display");
  // A failed setup still hands back the app, which is what lets its states be read here.
  auto& app = *launched.app;
  EXPECT_TRUE(app.state<desktop_diagnostics::DesktopDiagnosticsState>());
  EXPECT_TRUE(app.state<updates::DesktopUpdateRuntimeState>());
  EXPECT_TRUE(app.state<updates::DesktopRestartTarget>());
  EXPECT_EQ(desktop_diagnostics::read_updater_status(app).outcome,
            desktop_diagnostics::DesktopUpdaterOutcome::NotChecked);
  EXPECT_EQ(updates::current_desktop_update_state(app), updates::DesktopUpdateState{});
}

// Where the local-file state cannot be built the program stops, and says why in a message that the
// user closes before the process ends, not only on standard error.
TEST_F(StartupTest, AStartUpThatStopsSaysWhyInAMessage) {
  const std::filesystem::path share = temp.path() / "home/.local/share";
  const std::filesystem::path data = share / "cn.tavrin.desktop";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string reason;  // empty: it starts
  } cases[] = {
      {"data_folder_cannot_be_made",
       [&] {
         // With a regular file where the share folder belongs, nothing can be created beneath it,
         // hence "Not a directory". The stream is a temporary and is closed at the end of its
         // statement, so the file is complete before the launch.
         std::filesystem::create_directories(share.parent_path());
         std::ofstream(share) << "a file";
       },
       "无法创建桌面端数据目录：" + data.string() + "：Not a directory"},
      {"data_folder_is_a_dangling_link",
       [&] {
         // The link itself exists, so its name is taken, but it leads to no folder. Creating the
         // folder therefore fails with "File exists".
         std::filesystem::create_directories(share);
         std::filesystem::create_symlink(temp.path() / "gone", data);
       },
       "无法创建桌面端数据目录：" + data.string() + "：File exists"},
      {"journal_cannot_be_read",
       [&] { std::filesystem::create_directories(data / "native-save-recovery.json"); },
       "无法读取本地保存恢复日志：" + (data / "native-save-recovery.json").string() +
           "：Is a directory"},
      {"healthy", [] {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, be it file, link or folder. A link is removed without
    // following it.
    std::filesystem::remove_all(share);
    c.prepare();
    // Declared inside the loop so that each app is gone before the next start; otherwise the next
    // case would count as a second launch.
    auto launched = start();
    ASSERT_TRUE(launched.app);
    // The state is registered under the interface; the cast reaches the headless class, which
    // records its messages.
    auto dialogs = std::static_pointer_cast<platform::headless::HeadlessDialogs>(
        launched.app->state<platform::Dialogs>());
    ASSERT_TRUE(dialogs);
    const auto messages = dialogs->messages();
    if (c.reason.empty()) {
      EXPECT_FALSE(launched.exit_code) << launched.fatal;
      EXPECT_TRUE(messages.empty());
      continue;
    }
    EXPECT_EQ(launched.exit_code, 101);
    EXPECT_EQ(launched.fatal,
              "Failed to setup app: error encountered during setup hook: " + c.reason);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].headline, "Tavrin 塔文无法启动");
    EXPECT_EQ(messages[0].text, c.reason);
    EXPECT_EQ(messages[0].close_label, "退出");
    EXPECT_FALSE(launched.app->window(kMainWindowLabel)) << "no window before the message";
  }
}

TEST_F(StartupTest, CloseHidesMainButClosesOtherWindows) {
  auto launched = start();
  auto& app = *launched.app;
  app.emit_window_event(kMainWindowLabel, platform::WindowEventKind::CloseRequested);
  ASSERT_TRUE(app.window(kMainWindowLabel));
  EXPECT_FALSE(app.headless_window(kMainWindowLabel)->visible);
  EXPECT_TRUE(app.webview(kMainContentLabel)) << "both pages stay loaded";

  // Bare windows without pages are enough here, as only the label decides between hiding and
  // closing.
  ASSERT_TRUE(app.create_window({.label = kSettingsWindowLabel}));
  ASSERT_TRUE(app.create_window({.label = "Main"}));
  app.emit_window_event(kSettingsWindowLabel, platform::WindowEventKind::CloseRequested);
  app.emit_window_event("Main", platform::WindowEventKind::CloseRequested);
  EXPECT_FALSE(app.window(kSettingsWindowLabel));
  EXPECT_FALSE(app.window("Main")) << "labels compare exactly";
}

TEST_F(StartupTest, ShowMainWindowBringsBackOrRebuilds) {
  auto launched = start();
  auto& app = *launched.app;
  auto window = app.headless_window(kMainWindowLabel);
  window->visible = false;
  window->minimized = true;
  window->focused = false;
  show_main_window(app);
  EXPECT_TRUE(window->visible && !window->minimized && window->focused);
  // Bringing the window back must not reload its page, or the user would lose what was on it.
  EXPECT_EQ(app.headless_webview(kMainContentLabel)->reloads(), 0);

  // Gone for good (destroyed by the system): the next show builds it again with both web views.
  app.destroy_window(kMainWindowLabel);
  ASSERT_FALSE(app.window(kMainWindowLabel));
  ASSERT_FALSE(app.webview(kMainContentLabel));
  show_main_window(app);
  auto rebuilt = app.headless_window(kMainWindowLabel);
  ASSERT_TRUE(rebuilt);
  // `window` still holds the destroyed object, so its address cannot be reused and the comparison
  // really tells the two apart.
  EXPECT_NE(rebuilt, window);
  EXPECT_TRUE(rebuilt->visible);
  EXPECT_EQ(app.headless_webview(kMainContentLabel)->url(), "https://tavrin.test/papers");
  EXPECT_EQ(app.headless_webview(kMainToolbarLabel)->url(), "tavrin://localhost/toolbar.html");

  // From another thread the work is posted to the main thread.
  rebuilt->visible = false;
  // After the join the request has been posted but not run, so the window is still hidden. Only
  // pump(), called on the main thread, carries it out.
  std::thread([&] { show_main_window(app); }).join();
  EXPECT_FALSE(rebuilt->visible);
  app.pump();
  EXPECT_TRUE(rebuilt->visible);
}

TEST_F(StartupTest, ResizeLaysOutAgainAndFocusNudgesOnlyForMain) {
  auto launched = start();
  auto& app = *launched.app;

  ASSERT_TRUE(app.create_window({.label = kSettingsWindowLabel}));
  app.emit_window_event(kSettingsWindowLabel, platform::WindowEventKind::Focused);
  EXPECT_FALSE(nudged());
  app.emit_window_event(kMainWindowLabel, platform::WindowEventKind::Focused);
  // This also removes the nudge, so the next pair of focus events starts with an empty channel.
  EXPECT_TRUE(nudged());
  app.emit_window_event(kMainWindowLabel, platform::WindowEventKind::Focused);
  app.emit_window_event(kMainWindowLabel, platform::WindowEventKind::Focused);
  EXPECT_TRUE(nudged());
  EXPECT_FALSE(nudged()) << "a nudge while one is queued is dropped";

  auto window = app.headless_window(kMainWindowLabel);
  // 1920 x 1280 physical pixels at scale 2 make 960 x 640 logical ones, which leaves 640 - 44 =
  // 596 for the content. Size and scale are both set before the event, since the layout is worked
  // out when it arrives.
  window->set_physical_size({1920, 1280});
  window->set_scale(2);
  app.emit_window_event(kMainWindowLabel, platform::WindowEventKind::Resized);
  EXPECT_EQ(*app.webview(kMainToolbarLabel)->bounds(),
            (platform::LogicalBounds{{0, 0}, {960, 44}}));
  EXPECT_EQ(*app.webview(kMainContentLabel)->bounds(),
            (platform::LogicalBounds{{0, 44}, {960, 596}}));
}

TEST_F(StartupTest, ToolbarLoadPushesTheStateAndNudges) {
  auto launched = start();
  auto& app = *launched.app;
  auto toolbar = app.headless_webview(kMainToolbarLabel);
  auto content = app.headless_webview(kMainContentLabel);

  toolbar->simulate_page_load(platform::PageLoadEvent::Started);
  EXPECT_TRUE(content->evaluated().empty());
  // One finished toolbar load sends the same script to both web views, carrying the default state
  // because no update check has run.
  toolbar->simulate_page_load(platform::PageLoadEvent::Finished);
  ASSERT_EQ(content->evaluated().size(), 1u);
  EXPECT_EQ(toolbar->evaluated(), content->evaluated());
  EXPECT_EQ(content->evaluated()[0], updates::desktop_update_state_script(updates::to_json({})));
  EXPECT_TRUE(nudged());

  content->simulate_page_load(platform::PageLoadEvent::Finished);
  EXPECT_EQ(content->evaluated().size(), 1u) << "content loads push nothing";
}

TEST_F(StartupTest, SecondLaunchShowsTheMainWindowAndExitsZero) {
  auto first = start();
  ASSERT_FALSE(first.exit_code) << first.fatal;
  auto& app = *first.app;
  // Hides the window first, so that its being visible later can only come from the second launch.
  app.emit_window_event(kMainWindowLabel, platform::WindowEventKind::CloseRequested);
  ASSERT_FALSE(app.headless_window(kMainWindowLabel)->visible);

  auto second = start();
  // Zero tells a hand-over to the running program from a failed start, which ends with 101.
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_FALSE(second.app) << "no state or window of its own";
  // The first app acts on the second launch only while its main thread is pumped.
  EXPECT_TRUE(app.pump_until([&] { return app.headless_window(kMainWindowLabel)->visible; }));
  EXPECT_EQ(app.windows().size(), 1u);
}

TEST_F(StartupTest, SecondLaunchHandsItsActivationTokenToTheMainWindowItBringsBack) {
  auto first = start();
  ASSERT_FALSE(first.exit_code) << first.fatal;
  auto& app = *first.app;
  auto window = app.headless_window(kMainWindowLabel);
  // The window is minimized and out of focus, so the second launch has to restore it as well as
  // focus it.
  ASSERT_TRUE(window->minimize());
  window->focused = false;

  auto process = testing::test_process();
  process.activation_token = "launcher-token-7";
  auto second = start({}, process);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_TRUE(app.pump_until([&] { return window->focused; }));
  EXPECT_FALSE(window->minimized);
  EXPECT_EQ(window->activation_token, "launcher-token-7");
}

TEST_F(StartupTest, InternalChannelStartsBlankThenLoadsTheTestHost) {
  // Replaces the public settings from SetUp and has to come before start(), which builds the
  // program from them.
  override_host_settings_for_tests({"internal", "tavrin.test", "tavrin-qa.quenlo.test"});
  auto launched = start();
  auto& app = *launched.app;
  auto content = app.headless_webview(kMainContentLabel);
  // The creation address is blank, as opposed to url(), which moves to the test host once the main
  // thread is pumped.
  EXPECT_EQ(content->settings().url, "about:blank");
  EXPECT_TRUE(
      app.pump_until([&] { return content->url() == "https://tavrin-qa.quenlo.test/papers"; }));
}

}  // namespace
}  // namespace tavrin::desktop_shell
