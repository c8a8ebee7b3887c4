// The eight diagnostics and notification commands through the whole program on the headless
// backend: the access judgement, argument decoding, the dispatcher and the shell's own links.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "desktop_diagnostics/desktop_diagnostics.hpp"
#include "desktop_shell/channel.hpp"
#include "desktop_shell/main_window.hpp"
#include "desktop_shell/page_scripts.hpp"
#include "desktop_shell/startup.hpp"
#include "platform/headless/headless_clipboard.hpp"
#include "platform/headless/headless_notifications.hpp"
#include "platform/headless/headless_opener.hpp"
#include "support/clock.hpp"
#include "support_headless/headless_fixture.hpp"
#include "support_headless/program_fixture.hpp"

namespace tavrin::desktop_shell {
namespace {

using platform::InvokeBody;
using platform::InvokeReply;
using platform::headless::HeadlessApp;
using platform::headless::HeadlessClipboard;
using platform::headless::HeadlessLaunch;
using platform::headless::HeadlessNotifier;
using platform::headless::HeadlessOpener;
using namespace std::chrono_literals;

InvokeBody json(std::string text) { return {InvokeBody::Kind::Json, std::move(text)}; }

const std::vector<std::string> kPageCommands = {
    "get_desktop_info",      "get_desktop_diagnostics", "copy_desktop_diagnostics",
    "send_web_notification", "is_main_window_focused",  "open_notification_settings",
};
const std::vector<std::string> kFirstLaunchCommands = {"has_desktop_first_launch_marker",
                                                       "mark_desktop_first_launch_recorded"};

class DiagnosticsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    override_host_settings_for_tests({"public", "tavrin.test", "tavrin-qa.quenlo.test"});
    Program program = make_program(testing::shared_app_context());
    launched = platform::headless::launch(
        program.config, program.handlers, testing::test_process(),
        {testing::user_paths_in(temp.path()), runtime, [this](HeadlessApp& a) {
           a.manage<platform::Opener>(opener);
           (void)testing::hold_update_monitor(a);
           a.manage<platform::Notifier>(notifier);
           a.manage<platform::Clipboard>(clipboard);
           auto system = std::make_shared<desktop_diagnostics::DiagnosticsSystem>();
           system->clock = &clock;
           system->environment = [this](const std::string& name) -> std::optional<std::string> {
             if (name == "XDG_CURRENT_DESKTOP") return desktop;
             return std::nullopt;
           };
           a.manage(std::move(system));
         }});
    ASSERT_FALSE(launched.exit_code) << launched.fatal;
    app = launched.app.get();
  }
  void TearDown() override {
    notifier->shut_down();
    launched = {};
    override_host_settings_for_tests(HostSettings::from_build());
  }

  InvokeReply call(const std::string& webview, const std::string& command,
                   InvokeBody body = json("{}")) {
    auto reply = app->invoke(webview, command, std::move(body));
    EXPECT_TRUE(app->pump_until([&] { return reply.wait_for(0s) == std::future_status::ready; }))
        << command;
    return reply.get();
  }

  // The program calling its own handler, as native code does: no page, no access judgement.
  InvokeReply call_from_program(const std::string& command, InvokeBody body = json("{}")) {
    auto promise = std::make_shared<std::promise<InvokeReply>>();
    auto reply = promise->get_future();
    app->handlers().invoke(
        platform::Invoke{command,
                         std::move(body),
                         {},
                         std::make_shared<platform::InvokeResponder>(
                             [promise](InvokeReply r) { promise->set_value(std::move(r)); })});
    EXPECT_TRUE(app->pump_until([&] { return reply.wait_for(0s) == std::future_status::ready; }))
        << command;
    return reply.get();
  }

  static void expect_error(const InvokeReply& reply, const std::string& text) {
    EXPECT_EQ(reply.kind, InvokeReply::Kind::Error) << reply.data;
    EXPECT_EQ(reply.data, text);
  }
  static void expect_json(const InvokeReply& reply, const std::string& text) {
    EXPECT_EQ(reply.kind, InvokeReply::Kind::Json) << reply.data;
    EXPECT_EQ(reply.data, text);
  }

  std::shared_ptr<platform::headless::HeadlessWebView> view(const char* label) {
    return app->headless_webview(label);
  }

  // The report as this fixture's folders and clock make it; the engine's version is the build's.
  std::string expected_report(const std::string& current_url, const std::string& webview) const {
    std::ostringstream out;
    out << "Tavrin Desktop Diagnostics v1\n"
        << "capturedAt=1750000000\n"
        << "capabilityVersion=2\n"
        << "runtime=Tavrin Desktop (Tavrin Shell 2)\n"
        << "desktopVersion=" << testing::shared_app_context()->version_text() << "\n"
        << "channel=public\n"
        << "platform=linux-x86_64\n"
        << webview << "\n"
        << "configuredHost=https://tavrin.test/\n"
        << "currentUrl=" << current_url << "\n"
        << "userAgent=" << desktop_user_agent() << "\n"
        << "updaterOutcome=not_checked\n"
        << "updaterCompletedAt=不可用\n"
        << "updaterAvailableVersion=不可用\n"
        << "appDataLocation=<home>/.local/share/cn.tavrin.desktop\n"
        << "suggestedLogDirectory=<home>/.local/state/cn.tavrin.desktop/logs";
    return out.str();
  }

  // The report of get_desktop_diagnostics, checked against the expected one line by line.
  std::string checked_report(const std::string& current_url) {
    const InvokeReply reply = call(kMainContentLabel, "get_desktop_diagnostics");
    EXPECT_EQ(reply.kind, InvokeReply::Kind::Json) << reply.data;
    EXPECT_TRUE(reply.data.starts_with(R"({"success":true,"code":"READY","report":")"))
        << reply.data;
    const std::string report = nlohmann::json::parse(reply.data)["report"].get<std::string>();
    std::smatch webview;
    EXPECT_TRUE(std::regex_search(report, webview, std::regex("\nwebview=WebKitGTK [0-9.]+\n")))
        << report;
    const std::string webview_line =
        webview.empty() ? "" : webview.str().substr(1, webview.length() - 2);
    EXPECT_EQ(report, expected_report(current_url, webview_line));
    return report;
  }

  testing::TempFolder temp;
  support::FakeClock clock{1'750'000'000'456};
  std::optional<std::string> desktop;
  std::shared_ptr<platform::Runtime> runtime = std::make_shared<platform::Runtime>(2, 2);
  std::shared_ptr<HeadlessOpener> opener = std::make_shared<HeadlessOpener>();
  std::shared_ptr<HeadlessNotifier> notifier = std::make_shared<HeadlessNotifier>();
  std::shared_ptr<HeadlessClipboard> clipboard = std::make_shared<HeadlessClipboard>();
  HeadlessLaunch launched;
  HeadlessApp* app = nullptr;
};

TEST_F(DiagnosticsCommandsTest, PagesOfTheWebApplicationMayCallThePageCommandsOthersMayNot) {
  auto content = view(kMainContentLabel);
  struct Case {
    const char* url;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{{"https://tavrin.test/papers", true},
                                         {"https://preview.tavrin.test/", true},
                                         {"http://localhost:3001/papers", true},
                                         {"http://127.0.0.1:3001/", false},
                                         {"https://tavrin.test.evil.test/", false},
                                         {"about:blank", false}}) {
    ASSERT_TRUE(content->navigate(c.url));
    // Only read-only commands here; the others have cases of their own.
    for (const char* command : {"get_desktop_info", "get_desktop_diagnostics"}) {
      const InvokeReply reply = call(kMainContentLabel, command);
      if (c.allowed) {
        EXPECT_EQ(reply.kind, InvokeReply::Kind::Json) << c.url << " " << reply.data;
      } else {
        expect_error(reply, "Command " + std::string(command) + " not allowed by ACL");
      }
    }
    if (!c.allowed) {
      for (const auto& command : kPageCommands) {
        expect_error(call(kMainContentLabel, command, json(R"({"title":"t"})")),
                     "Command " + command + " not allowed by ACL");
      }
    }
  }
  EXPECT_TRUE(notifier->sent().empty()) << "a refused call reaches no handler";
  EXPECT_EQ(clipboard->attempts(), 0u);
  EXPECT_TRUE(opener->launched().empty());
}

TEST_F(DiagnosticsCommandsTest, DesktopInformationAndTheReport) {
  expect_json(call(kMainToolbarLabel, "get_desktop_info"),
              R"({"runtime":"Tavrin 桌面端","version":")" +
                  testing::shared_app_context()->version_text() +
                  R"(","platform":"linux-x86_64","channel":"public","desktopDiagnosticsVersion":2,)"
                  R"("desktopAnalyticsVersion":1,"desktopUtilityControlsVersion":1})");

  // The content page's address, without credentials, query or fragment.
  ASSERT_TRUE(
      view(kMainContentLabel)->navigate("https://me:secret@tavrin.test:443/papers/9?t=1#x"));
  checked_report("https://tavrin.test/papers/9");

  // A line feed in the page's address cannot forge a line of its own.
  ASSERT_TRUE(view(kMainContentLabel)->navigate("https://tavrin.test/a%0Aupdater"));
  const std::string report = checked_report("https://tavrin.test/a%0Aupdater");
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 15);
}

// One version number: the install marker the build writes, the desktop information and the
// report all carry the version the build is set to.
TEST_F(DiagnosticsCommandsTest, TheMarkerTheInformationAndTheReportNameOneVersion) {
  std::ifstream in(std::string(TAVRIN_BINARY_DIR) + "/tavrin-desktop.install");
  std::string line, marked;
  while (std::getline(in, line))
    if (line.starts_with("version=")) marked = line.substr(8);
  ASSERT_FALSE(marked.empty()) << "the build's marker names no version";
  auto info = call(kMainToolbarLabel, "get_desktop_info");
  EXPECT_EQ(nlohmann::json::parse(info.data).at("version"), marked);
  auto report = call(kMainContentLabel, "get_desktop_diagnostics");
  EXPECT_NE(nlohmann::json::parse(report.data)["report"].get<std::string>().find(
                "\ndesktopVersion=" + marked + "\n"),
            std::string::npos)
      << report.data;
}

TEST_F(DiagnosticsCommandsTest, CopyPutsTheSameReportOnTheClipboard) {
  ASSERT_TRUE(view(kMainContentLabel)->navigate("https://tavrin.test/settings"));
  expect_json(call(kMainContentLabel, "copy_desktop_diagnostics"),
              R"({"success":true,"code":"COPIED"})");
  ASSERT_TRUE(clipboard->text());
  EXPECT_EQ(*clipboard->text(), checked_report("https://tavrin.test/settings"));

  clipboard->fail_next_write("the display is gone");
  expect_json(call(kMainContentLabel, "copy_desktop_diagnostics"),
              R"({"success":false,"code":"CLIPBOARD_WRITE_FAILED"})");
  EXPECT_EQ(clipboard->attempts(), 2u);
}

TEST_F(DiagnosticsCommandsTest, NotificationArgumentsAndChecks) {
  struct Case {
    const char* body;
    const char* error;
  };
  const std::vector<Case> cases = {
      {R"({})",
       "invalid args `title` for command `send_web_notification`: command send_web_notification "
       "missing required key title"},
      {R"({"title":"  \t "})", "notification title is required"},
      // The title is checked before the target.
      {R"({"title":" ","href":"https://evil.test/"})", "notification title is required"},
      {R"({"title":"t","href":"https://evil.test/"})",
       "notification target must be an in-app path"},
      {R"({"title":"t","href":"//evil.test/papers"})",
       "notification target must be an in-app path"},
      {R"({"title":"t","href":"/\t/evil.test/papers"})",
       "notification target must be an allowed app route"},
      {R"({"title":"t","href":"/pricing"})", "notification target must be an allowed app route"},
      {R"({"title":"t","href":"/"})", "notification target must be an allowed app route"},
      {R"({"title":"t","href":"/papers/../pricing"})",
       "notification target must be an allowed app route"},
  };
  for (const Case& c : cases)
    expect_error(call(kMainContentLabel, "send_web_notification", json(c.body)), c.error);
  EXPECT_TRUE(notifier->sent().empty());

  // Plain ones: no target, a null one or a blank one.
  for (const char* body : {R"({"title":" 论文已就绪 ","body":" 三篇 "})",
                           R"({"title":"论文已就绪","body":"三篇","href":null})",
                           R"({"title":"论文已就绪","body":"三篇","href":"  "})"}) {
    expect_json(call(kMainContentLabel, "send_web_notification", json(body)), "null");
  }
  const auto sent = notifier->sent();
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& s : sent) {
    EXPECT_FALSE(s.clickable);
    EXPECT_EQ(s.notification.title, "论文已就绪");
    EXPECT_EQ(s.notification.body, "三篇");
  }
}

TEST_F(DiagnosticsCommandsTest, AClickLeadsTheMainWindowToTheTargetADismissalDoesNothing) {
  auto content = view(kMainContentLabel);
  auto window = app->headless_window(kMainWindowLabel);
  window->visible = false;
  content->clear_evaluated();

  expect_json(call(kMainContentLabel, "send_web_notification",
                   json(R"({"title":"关闭","href":"/settings"})")),
              "null");
  expect_json(
      call(kMainContentLabel, "send_web_notification",
           json(R"({"title":"打开","body":"论文","href":" /papers/../papers/7?x=1#notes "})")),
      "null");
  ASSERT_TRUE(notifier->wait_for_clickable(2));
  EXPECT_EQ(notifier->applications(),
            (std::vector<std::string>{"cn.tavrin.desktop", "cn.tavrin.desktop"}));
  // Each click-through notification is sent from a thread of its own, so they reach the service
  // in no fixed order: find them by title.
  auto index_of = [&](const std::string& title) {
    const auto sent = notifier->sent();
    for (std::size_t i = 0; i < sent.size(); ++i)
      if (sent[i].notification.title == title) return i;
    ADD_FAILURE() << "no notification titled " << title;
    return sent.size();
  };

  notifier->dismiss(index_of("关闭"));
  app->pump_until([] { return false; }, 200ms);
  EXPECT_TRUE(content->evaluated().empty());
  EXPECT_FALSE(window->visible);

  notifier->click(index_of("打开"));
  ASSERT_TRUE(app->pump_until([&] { return !content->evaluated().empty() && window->visible; }));
  EXPECT_EQ(content->evaluated(),
            (std::vector<std::string>{in_app_navigation_script("/papers/7?x=1#notes")}));
  EXPECT_EQ(notifier->waiting(), 0u);
}

TEST_F(DiagnosticsCommandsTest, MainWindowFocus) {
  auto window = app->headless_window(kMainWindowLabel);
  for (bool focused : {true, false}) {
    window->focused = focused;
    expect_json(call(kMainToolbarLabel, "is_main_window_focused"), focused ? "true" : "false");
  }
}

TEST_F(DiagnosticsCommandsTest, NotificationSettingsGoToTheOpener) {
  desktop = "ubuntu:GNOME";
  expect_json(call(kMainContentLabel, "open_notification_settings"), "null");
  desktop = "KDE";
  expect_json(call(kMainContentLabel, "open_notification_settings"), "null");
  EXPECT_EQ(opener->launched(),
            (std::vector<std::vector<std::string>>{{"gnome-control-center", "notifications"},
                                                   {"systemsettings", "kcm_notifications"}}));

  desktop = "XFCE";
  opener->fail_next("xfce4-notifyd-config: No such file or directory");
  expect_error(call(kMainContentLabel, "open_notification_settings"),
               "xfce4-notifyd-config: No such file or directory");

  desktop = std::nullopt;
  expect_error(call(kMainContentLabel, "open_notification_settings"),
               "no notification settings are known for this desktop (XDG_CURRENT_DESKTOP=)");
  EXPECT_EQ(opener->launched().size(), 2u);
}

TEST_F(DiagnosticsCommandsTest, FirstLaunchCommandsAreTheProgramsOwn) {
  auto content = view(kMainContentLabel);
  for (const char* url : {"https://tavrin.test/papers", "http://localhost:3001/", "about:blank"}) {
    ASSERT_TRUE(content->navigate(url));
    for (const auto& command : kFirstLaunchCommands) {
      for (const char* webview : {kMainContentLabel, kMainToolbarLabel}) {
        expect_error(call(webview, command), "Command " + command + " not allowed by ACL");
      }
    }
  }
  const auto marker = temp.path() / "home/.local/share/cn.tavrin.desktop/analytics" /
                      "posthog-desktop-first-launch-v1";
  EXPECT_FALSE(std::filesystem::exists(marker)) << "no refused call wrote it";

  expect_json(call_from_program("has_desktop_first_launch_marker"), "false");
  expect_json(call_from_program("mark_desktop_first_launch_recorded"), "null");
  expect_json(call_from_program("has_desktop_first_launch_marker"), "true");
  std::ifstream in(marker, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1");
  expect_json(call_from_program("mark_desktop_first_launch_recorded"), "null");
  expect_json(call_from_program("has_desktop_first_launch_marker"), "true");
}

}  // namespace
}  // namespace tavrin::desktop_shell
