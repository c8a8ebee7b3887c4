// The settings window through the whole program on the headless backend: how it is created and
// shown on each channel, reused, restored and closed, its page-load rule, the claim of the window
// controls and the context menu it pops up on itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app_manifest/frontend_assets.hpp"
#include "desktop_shell/channel.hpp"
#include "desktop_shell/main_window.hpp"
#include "desktop_shell/page_scripts.hpp"
#include "desktop_shell/settings_window.hpp"
#include "desktop_shell/window_buttons.hpp"
#include "support_headless/headless_program.hpp"

namespace tavrin::desktop_shell {
namespace {

using platform::PageLoadEvent;
using platform::StandardButton;
using platform::headless::ButtonRecord;
using testing::HeadlessProgram;

// Host the tests expect on the public channel; the internal-channel tests spell out their own
// hosts.
const std::string kHost = "https://tavrin.test";

std::string address(const std::string& host, const std::string& action) {
  return host + "/desktop?action=" + action + "&presentation=window";
}

// The shell operations since `from`, without the reads that do not change anything.
std::vector<std::string> changes_since(platform::headless::HeadlessApp& app, std::size_t from) {
  // This is a copy of the log, so operations recorded later do not show up in the result.
  auto calls = app.calls();
  std::vector<std::string> changes;
  for (std::size_t i = from; i < calls.size(); ++i) {
    // Reads are recognised by prefix alone. A new read-only operation with another name would turn
    // up in the exact lists the tests compare and fail them.
    if (!calls[i].starts_with("is_") && !calls[i].starts_with("inner_size") &&
        !calls[i].starts_with("scale_factor"))
      changes.push_back(calls[i]);
  }
  return changes;
}

// Plain copy of the state of the three buttons. Index k stands for the StandardButton whose
// numeric value is k, so the helpers below depend on the order of that enum.
struct Buttons {
  bool visible[3];
  bool enabled[3];
  double opacity[3];
};

Buttons states(platform::headless::HeadlessWindowButtons& b) {
  Buttons s{};
  for (int k = 0; k < 3; ++k) {
    const ButtonRecord& r = b.at(static_cast<StandardButton>(k));
    s.visible[k] = r.visible;
    s.enabled[k] = r.enabled;
    s.opacity[k] = r.opacity;
  }
  return s;
}

// Greyed means still drawn but not clickable: all three are visible and only index 0 is enabled.
// The opacity check tells this state from the hidden one, where opacity drops to 0.
void expect_greyed(platform::headless::HeadlessWindowButtons& b) {
  auto s = states(b);
  EXPECT_TRUE(s.visible[0] && s.visible[1] && s.visible[2]);
  EXPECT_TRUE(s.enabled[0]);
  EXPECT_FALSE(s.enabled[1]);
  EXPECT_FALSE(s.enabled[2]);
  EXPECT_EQ(s.opacity[1], 1.0);
}

// Hidden needs all three properties off together; a button that is merely transparent or merely
// disabled does not pass. The streamed index says which one failed.
void expect_hidden(platform::headless::HeadlessWindowButtons& b) {
  auto s = states(b);
  for (int k = 0; k < 3; ++k) {
    EXPECT_FALSE(s.visible[k]) << k;
    EXPECT_FALSE(s.enabled[k]) << k;
    EXPECT_EQ(s.opacity[k], 0.0) << k;
  }
}

// Each test calls start() first, because every other helper goes through `program`, which is null
// until then. The window and the view are looked up by label on each call, so after a close they
// come back null and after a rebuild they are the new objects.
class SettingsWindow : public ::testing::Test {
 protected:
  void start(const std::string& channel) {
    program = std::make_unique<HeadlessProgram>(channel);
    ASSERT_TRUE(program->started()) << program->fatal();
    // Waits until the main page has left about:blank, so that its first navigation is not still
    // pending when a test starts to compare the call log.
    ASSERT_TRUE(
        app().pump_until([&] { return app().webview(kMainContentLabel)->url() != "about:blank"; }));
    // The claim flag is reached without an app, so it is not tied to one program and can outlast
    // the test that set it. Clearing it here keeps the tests independent of their order.
    set_utility_web_controls_claimed(false);
  }
  platform::headless::HeadlessApp& app() { return program->app(); }
  std::shared_ptr<platform::headless::HeadlessWindow> window() {
    return app().headless_window(kSettingsWindowLabel);
  }
  std::shared_ptr<platform::headless::HeadlessWebView> view() {
    return app().headless_webview(kSettingsWindowLabel);
  }
  // Opens or reuses the settings window and returns what was written to standard error meanwhile.
  // The request reports failure only there, so an empty string means success.
  std::string request(DesktopUtilitySection section) {
    ::testing::internal::CaptureStderr();
    request_desktop_utility_window(app(), section);
    return ::testing::internal::GetCapturedStderr();
  }
  std::unique_ptr<HeadlessProgram> program;
};

TEST_F(SettingsWindow, AboutCreatesAHiddenCentredWindowThenShowsIt) {
  start("public");
  // Remembers the length of the log, so that the start-up operations are left out of the
  // comparison below.
  const std::size_t before = app().calls().size();
  EXPECT_EQ(request(DesktopUtilitySection::About), "");
  ASSERT_TRUE(window());
  const auto& settings = window()->settings();
  EXPECT_EQ(settings.title, "Tavrin 设置");
  EXPECT_EQ(settings.inner_size, (platform::LogicalSize{860, 680}));
  EXPECT_EQ(settings.min_inner_size, (platform::LogicalSize{720, 560}));
  // settings() holds what the window was created with, while the `visible` field checked further
  // down is its present state; the two differ once the window is shown.
  EXPECT_FALSE(settings.visible) << "created hidden";
  EXPECT_TRUE(settings.centered);
  EXPECT_TRUE(settings.resizable);
  EXPECT_FALSE(settings.minimizable);
  EXPECT_FALSE(settings.maximizable);
  EXPECT_EQ(settings.title_bar, platform::TitleBarStyle::Overlay);
  // The order matters: the page is added while the window is still hidden, and showing comes
  // before focusing.
  EXPECT_EQ(changes_since(app(), before),
            (std::vector<std::string>{"create_window desktop-settings",
                                      "add_child_webview desktop-settings", "show desktop-settings",
                                      "focus desktop-settings"}));
  EXPECT_TRUE(window()->visible);
  EXPECT_TRUE(window()->focused);

  ASSERT_TRUE(view());
  EXPECT_EQ(view()->url(), address(kHost, "about"));
  const auto& page = view()->settings();
  EXPECT_TRUE(page.fill_window);
  EXPECT_EQ(page.user_agent, desktop_user_agent());
  ASSERT_EQ(page.initialization_scripts.size(), 3u);
  EXPECT_EQ(page.initialization_scripts[0],
            desktop_initialization_script("0.1.12", BridgeHost::SettingsWindow));
  EXPECT_EQ(page.initialization_scripts[1],
            app_manifest::plain_script("/utility-controls-compat.js"));
  EXPECT_EQ(page.initialization_scripts[2], opener_link_interception_script());
  // The same navigation policy as main-content: a site page goes to the browser, not here.
  EXPECT_FALSE(page.on_navigation(kHost + "/pricing"));
  EXPECT_TRUE(page.on_navigation(kHost + "/papers"));
  EXPECT_EQ(page.on_new_window("https://elsewhere.test/"), platform::NewWindowResponse::Deny);

  expect_greyed(*window()->buttons());
  const ButtonRecord& close = window()->buttons()->at(StandardButton::Close);
  // Works out to {15, 14}.
  EXPECT_EQ(close.origin, (platform::LogicalPosition{22 - 7, 22 - 8}));
}

TEST_F(SettingsWindow, ALaterRequestNavigatesRaisesAndRestoresTheSameWindow) {
  start("public");
  request(DesktopUtilitySection::About);
  // The fields are set directly, which leaves no entry in the log. Focusing the main window does
  // go through an operation, so it comes before the log length is taken.
  window()->minimized = true;
  window()->focused = false;
  ASSERT_TRUE(app().window(kMainWindowLabel)->focus());
  const std::size_t before = app().calls().size();
  EXPECT_EQ(request(DesktopUtilitySection::Settings), "");
  // No create_window here: an existing window is reused, and it gets its new page before it is
  // raised.
  EXPECT_EQ(changes_since(app(), before),
            (std::vector<std::string>{"navigate desktop-settings", "show desktop-settings",
                                      "unminimize desktop-settings", "focus desktop-settings"}));
  EXPECT_EQ(view()->url(), address(kHost, "settings"));
  EXPECT_FALSE(window()->minimized);
  EXPECT_TRUE(window()->focused);
  // The two are the main window and this one.
  EXPECT_EQ(app().windows().size(), 2u) << "no second settings window";

  // Show and unminimize may fail unseen; a failed focus or navigation is the request's failure.
  app().fail_next("show", "cannot show");
  app().fail_next("unminimize", "cannot restore");
  EXPECT_EQ(request(DesktopUtilitySection::ReportIssue), "");
  // The navigation still took effect although both show and unminimize failed.
  EXPECT_EQ(view()->url(), address(kHost, "report-issue"));
  app().fail_next("focus", "no focus to give");
  EXPECT_EQ(request(DesktopUtilitySection::CheckUpdate),
            "[Tavrin Desktop] failed to open desktop settings window: no focus to give\n");
  app().fail_next("navigate", "the page went away");
  EXPECT_EQ(request(DesktopUtilitySection::About),
            "[Tavrin Desktop] failed to open desktop settings window: the page went away\n");
}

TEST_F(SettingsWindow, ClosingDestroysItAndTheNextRequestMakesANewOne) {
  start("public");
  request(DesktopUtilitySection::About);
  // Contrast with the main window, which a close request only hides.
  ASSERT_TRUE(window()->close());
  EXPECT_FALSE(app().window(kSettingsWindowLabel)) << "closed for real, not hidden";
  EXPECT_TRUE(app().headless_window(kMainWindowLabel)->visible);
  const std::size_t before = app().calls().size();
  request(DesktopUtilitySection::CheckUpdate);
  // A window that was still there would put "navigate desktop-settings" first instead.
  EXPECT_EQ(changes_since(app(), before).front(), "create_window desktop-settings");
  EXPECT_EQ(view()->url(), address(kHost, "check-update"));
}

// Fails the build at three successive stages: creating the window, adding its page, and showing
// it. The first two leave no window, so the following request builds from the start again; the
// third keeps the finished window.
TEST_F(SettingsWindow, FailuresToBuildAreWrittenOutAndLeaveNoHalfWindow) {
  start("public");
  app().fail_next("create_window", "no display");
  EXPECT_EQ(request(DesktopUtilitySection::About),
            "[Tavrin Desktop] failed to open desktop settings window: no display\n");
  EXPECT_FALSE(window());
  app().fail_next("add_child_webview", "no engine");
  EXPECT_EQ(request(DesktopUtilitySection::About),
            "[Tavrin Desktop] failed to open desktop settings window: no engine\n");
  EXPECT_FALSE(app().window(kSettingsWindowLabel)) << "the window without its page is closed";
  // For a window just made, a failed show is the request's failure. When an existing window is
  // raised the same failure goes unreported, as the reuse test above shows.
  app().fail_next("show", "cannot show");
  EXPECT_EQ(request(DesktopUtilitySection::About),
            "[Tavrin Desktop] failed to open desktop settings window: cannot show\n");
  EXPECT_TRUE(window()) << "made, then the show failed";
}

TEST_F(SettingsWindow, InternalWindowShowsOnlyOnceItsTargetPageHasLoaded) {
  start("internal");
  const std::string host = "https://tavrin-qa.quenlo.test";
  EXPECT_EQ(request(DesktopUtilitySection::About), "");
  ASSERT_TRUE(view());
  // settings().url is the address the view was created with; url() is where it is now. On this
  // channel the view starts blank, so that authentication can be installed before the first real
  // load.
  EXPECT_EQ(view()->settings().url, "about:blank");
  EXPECT_FALSE(window()->visible);
  EXPECT_FALSE(view()->has_auth_challenge_hook());
  // The bootstrap thread hands the load to the main thread, which installs Basic Auth first.
  ASSERT_TRUE(app().pump_until([&] { return view()->url() == address(host, "about"); }));
  EXPECT_TRUE(view()->has_auth_challenge_hook()) << "Basic Auth is in place for the first load";
  EXPECT_FALSE(window()->visible) << "not before the page has loaded";

  // Navigating changes only the address; the page-load event is raised separately. The two steps
  // let a test pair any address with either event.
  auto load = [&](const std::string& url, PageLoadEvent event) {
    ASSERT_TRUE(view()->navigate(url));
    view()->simulate_page_load(event);
  };
  // The three loads that must not show the window each break one condition: path, then origin,
  // then event. The fourth meets all three, although it lacks the query the window was opened
  // with.
  load(host + "/signin?next=/desktop", PageLoadEvent::Finished);
  EXPECT_FALSE(window()->visible) << "another path";
  load("https://tavrin.test/desktop?action=about", PageLoadEvent::Finished);
  EXPECT_FALSE(window()->visible) << "another origin";
  load(address(host, "about"), PageLoadEvent::Started);
  EXPECT_FALSE(window()->visible) << "a load that only started";
  load(host + "/desktop#top", PageLoadEvent::Finished);
  EXPECT_TRUE(window()->visible) << "the target path, whatever the query and fragment";
  EXPECT_TRUE(window()->focused);
  expect_greyed(*window()->buttons());
}

TEST_F(SettingsWindow, EachRequestUsesTheHostOfItsMoment) {
  start("internal");
  request(DesktopUtilitySection::About);
  ASSERT_TRUE(app().pump_until(
      [&] { return view()->url() == address("https://tavrin-qa.quenlo.test", "about"); }));
  // Switching the environment does not touch the open page. The new host is picked up by the next
  // request, which therefore moves the same window from the QA host to the preview host.
  switch_internal_environment(app(), 1);
  EXPECT_EQ(view()->url(), address("https://tavrin-qa.quenlo.test", "about"))
      << "the open window keeps its page";
  request(DesktopUtilitySection::Settings);
  EXPECT_EQ(view()->url(), address("https://preview.tavrin.test", "settings"));
}

TEST_F(SettingsWindow, AClaimHidesTheButtonsUntilTheNextLoadStarts) {
  start("public");
  request(DesktopUtilitySection::Settings);
  auto& buttons = *window()->buttons();
  // The command checks which webview calls it. A refused call changes neither the buttons nor the
  // flag.
  EXPECT_EQ(program->call(kMainContentLabel, "claim_desktop_utility_controls").data,
            "custom controls are only supported by the settings window");
  expect_greyed(buttons);
  EXPECT_FALSE(utility_web_controls_claimed());

  auto claimed = program->call(kSettingsWindowLabel, "claim_desktop_utility_controls");
  EXPECT_EQ(claimed.kind, platform::InvokeReply::Kind::Json);
  EXPECT_EQ(claimed.data, "null");
  expect_hidden(buttons);
  // These events can cause the standard buttons to be laid out again, so each one is followed by a
  // check that the claim still holds.
  for (auto kind :
       {platform::WindowEventKind::Resized, platform::WindowEventKind::Focused,
        platform::WindowEventKind::Unfocused, platform::WindowEventKind::ScaleFactorChanged,
        platform::WindowEventKind::ThemeChanged}) {
    app().emit_window_event(kSettingsWindowLabel, kind);
    expect_hidden(buttons);
  }
  {
    SCOPED_TRACE("raising the window keeps the claim");
    request(DesktopUtilitySection::About);
    expect_hidden(buttons);
  }
  {
    SCOPED_TRACE("a load that finishes keeps the claim");
    view()->simulate_page_load(PageLoadEvent::Finished);
    expect_hidden(buttons);
  }

  // A starting load replaces the page that made the claim. The standard buttons return until the
  // new page claims them itself; otherwise a page without its own controls would leave the window
  // with none.
  view()->simulate_page_load(PageLoadEvent::Started);
  EXPECT_FALSE(utility_web_controls_claimed());
  expect_greyed(buttons);
}

// The commands answer "null", as a successful call does, but the window stays as it was. The page
// therefore sees no error to handle.
TEST_F(SettingsWindow, ItsPageCannotMinimiseOrMaximiseIt) {
  start("public");
  request(DesktopUtilitySection::Settings);
  for (const char* command : {"plugin:window|minimize", "plugin:window|toggle_maximize",
                              "plugin:window|internal_toggle_maximize"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(program->call(kSettingsWindowLabel, command).data, "null");
    EXPECT_FALSE(window()->minimized);
    EXPECT_FALSE(window()->maximized);
  }
  EXPECT_TRUE(window()->visible);
}

TEST_F(SettingsWindow, TheContextMenuPopsUpOnTheSettingsWindowAtThePointer) {
  start("public");
  request(DesktopUtilitySection::About);
  EXPECT_EQ(
      program->call(kSettingsWindowLabel, "show_desktop_context_menu", {{"x", 300}, {"y", 10}})
          .data,
      "null");
  // Exactly one popup, placed at the coordinates the page sent without any offset, on the window
  // whose page asked for it.
  ASSERT_EQ(app().menu_popups().size(), 1u);
  EXPECT_EQ(app().menu_popups()[0].window, kSettingsWindowLabel);
  EXPECT_EQ(app().menu_popups()[0].position, (platform::LogicalPosition{300, 10}));
}

TEST_F(SettingsWindow, TheMainWindowsButtonsComeBackActiveAfterEveryWindowEvent) {
  start("public");
  auto main = app().headless_window(kMainWindowLabel);
  ASSERT_TRUE(main->buttons());
  for (auto kind :
       {platform::WindowEventKind::Resized, platform::WindowEventKind::Focused,
        platform::WindowEventKind::Unfocused, platform::WindowEventKind::ScaleFactorChanged,
        platform::WindowEventKind::ThemeChanged}) {
    // Both state and position are spoiled before each event, so every pass proves that this one
    // event restores the buttons and does not just find them intact from the pass before.
    hide_standard_window_buttons(*main->buttons());
    main->buttons()->at(StandardButton::Minimize).origin = {0, 0};
    app().emit_window_event(kMainWindowLabel, kind);
    for (int k = 0; k < 3; ++k) {
      const ButtonRecord& b = main->buttons()->at(static_cast<StandardButton>(k));
      EXPECT_TRUE(b.visible && b.enabled && b.opacity == 1.0) << static_cast<int>(kind);
    }
    // Expected at {35, 14}: the same height as Close in the settings window and 20 further right
    // than its 15.
    EXPECT_EQ(main->buttons()->at(StandardButton::Minimize).origin,
              (platform::LogicalPosition{42 - 7, 22 - 8}));
  }
}

// The address is compared as a parsed URL, not as text: port 443 is the https default and host
// names ignore case, so both of those rows match. The path is compared exactly, so a trailing
// slash or a capital letter is enough to miss. Text that is not a URL gives false.
TEST(SettingsWindowTarget, OriginAndPathDecideQueryAndFragmentDoNot) {
  const struct {
    const char* url;
    bool target;
  } cases[] = {
      {"https://tavrin.test/desktop?action=about&presentation=window", true},
      {"https://tavrin.test/desktop", true},
      {"https://tavrin.test:443/desktop#x", true},
      {"https://TAVRIN.test/desktop", true},
      {"https://tavrin.test/desktop/", false},
      {"https://tavrin.test/Desktop", false},
      {"http://tavrin.test/desktop", false},
      {"https://tavrin.test:8443/desktop", false},
      {"https://preview.tavrin.test/desktop", false},
      {"about:blank", false},
      {"not a url", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_desktop_utility_target_url(c.url, "https://tavrin.test", "/desktop"), c.target)
        << c.url;
}

}  // namespace
}  // namespace tavrin::desktop_shell
