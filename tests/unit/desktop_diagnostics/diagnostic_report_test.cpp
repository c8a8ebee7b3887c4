#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop_diagnostics/desktop_diagnostics.hpp"
#include "desktop_diagnostics/diagnostic_report.hpp"
#include "diagnostics_fixture.hpp"

namespace tavrin::desktop_diagnostics {
namespace {

using platform::headless::HeadlessClipboard;
namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& report) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = report.find('\n', start);
    lines.push_back(report.substr(start, end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

std::string value_of(const std::vector<std::string>& lines, const std::string& key) {
  for (const auto& line : lines) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return "<no line " + key + ">";
}

platform::UserPaths paths_with(fs::path home, fs::path data, fs::path log) {
  platform::UserPaths paths;
  paths.home = std::move(home);
  paths.data = std::move(data);
  paths.config = paths.state = paths.runtime = platform::unexpected(std::string("unused"));
  paths.log = std::move(log);
  return paths;
}

TEST(RedactedPath, Table) {
  struct Case {
    std::optional<fs::path> path;
    std::optional<fs::path> home;
    std::string expected;
  };
  const Case cases[] = {
      {"/home/user/.local/state/cn.tavrin.desktop/logs", "/home/user",
       "<home>/.local/state/cn.tavrin.desktop/logs"},
      {"/home/user", "/home/user", "<home>"},
      {"/home/user/", "/home/user", "<home>"},
      {"/home//user///data/", "/home/user/", "<home>/data"},
      {"/home/user2/data", "/home/user", "/home/user2/data"},
      {"/mnt/other/home/user", "/home/user", "/mnt/other/home/user"},
      {"/home", "/home/user", "/home"},
      {"/anything", std::nullopt, "/anything"},
      {std::nullopt, "/home/user", "不可用"},
      {"home/user/x", "/home/user", "home/user/x"},
      {fs::path("/home/user/caf\xE9"), "/home/user", "<home>/caf\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redacted_path(c.path, c.home), c.expected)
        << (c.path ? c.path->string() : "(none)") << " under "
        << (c.home ? c.home->string() : "(none)");
  }
}

TEST(SanitizedUrl, Table) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"https://alice:secret@tavrin.test:8443/papers/1?token=x#notes",
       "https://tavrin.test:8443/papers/1"},
      {"https://tavrin.test:443/a?b", "https://tavrin.test/a"},
      {"http://tavrin.test:80", "http://tavrin.test/"},
      {"https://tavrin.test", "https://tavrin.test/"},
      {"about:blank", "about:blank"},
      {"tavrin://localhost/toolbar.html?x=1", "tavrin://localhost/toolbar.html"},
      {"file:///srv/share/a.pdf?x#y", "file:///srv/share/a.pdf"},
      // The path of a local file under home no longer carries the user's name.
      {"file:///home/user/Documents/a%20b.pdf", "file://<home>/Documents/a%20b.pdf"},
      {"file:///home/us%65r/x", "file://<home>/x"},
      {"file:///home/user", "file://<home>"},
      {"file:///home/user2/x", "file:///home/user2/x"},
      // A path on another machine is not under this user's home, and the URL stays a URL.
      {"file://server/home/user/x", "file://server/home/user/x"},
      {"file://LocalHost/home/user/x", "file://<home>/x"},
      {"https://tavrin.test/home/user/x", "https://tavrin.test/home/user/x"},
  };
  for (const auto& c : cases) {
    auto url = support::url::parse_url(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(sanitized_url(std::move(*url), fs::path("/home/user")), c.expected) << c.input;
  }
  EXPECT_EQ(sanitized_url(std::nullopt), "不可用");
}

TEST(ReportValue, ControlCharactersCannotStartALine) {
  EXPECT_EQ(report_value("a\r\nb"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(report_value("tab\there"), "tab\xEF\xBF\xBDhere");
  EXPECT_EQ(report_value("c1\xC2\x85x"), "c1\xEF\xBF\xBDx") << "NEL is a line break too";
  EXPECT_EQ(report_value("中文 é \x7F"), "中文 é \xEF\xBF\xBD");
  EXPECT_EQ(report_value("bad\xFF"), "bad\xEF\xBF\xBD");
  // The line and paragraph separators break lines in many viewers.
  EXPECT_EQ(report_value("a\u2028b\u2029c\u2027"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c\u2027");
}

class ReportTest : public ::testing::Test {
 protected:
  testing::TempFolder temp;
  testing::DiagnosticsHarness h{testing::user_paths_in(temp.path())};
};

TEST_F(ReportTest, SixteenLinesInOrderRightAfterStart) {
  const std::string report = diagnostic_report(*h.app);
  EXPECT_FALSE(report.ends_with('\n'));
  const auto lines = lines_of(report);
  ASSERT_EQ(lines.size(), 16u) << report;
  EXPECT_EQ(lines[0], "Tavrin Desktop Diagnostics v1");
  const char* keys[] = {"capturedAt",
                        "capabilityVersion",
                        "runtime",
                        "desktopVersion",
                        "channel",
                        "platform",
                        "webview",
                        "configuredHost",
                        "currentUrl",
                        "userAgent",
                        "updaterOutcome",
                        "updaterCompletedAt",
                        "updaterAvailableVersion",
                        "appDataLocation",
                        "suggestedLogDirectory"};
  for (std::size_t i = 0; i < 15; ++i) {
    EXPECT_TRUE(lines[i + 1].starts_with(std::string(keys[i]) + "=")) << lines[i + 1];
  }
  EXPECT_EQ(value_of(lines, "capturedAt"), "1700000123");
  EXPECT_EQ(value_of(lines, "capabilityVersion"), "2");
  EXPECT_EQ(value_of(lines, "runtime"), "Tavrin Desktop (Tavrin Shell 2)");
  EXPECT_EQ(value_of(lines, "desktopVersion"), "0.1.12");
  EXPECT_EQ(value_of(lines, "channel"), "public");
  EXPECT_EQ(value_of(lines, "platform"), "linux-x86_64");
  EXPECT_TRUE(value_of(lines, "webview").starts_with("WebKitGTK 2.")) << value_of(lines, "webview");
  EXPECT_EQ(value_of(lines, "configuredHost"), "https://tavrin.test/");
  EXPECT_EQ(value_of(lines, "currentUrl"), "不可用") << "no main-content web view";
  EXPECT_EQ(value_of(lines, "userAgent"), "TavrinTest/1.0 (X11; Linux x86_64)");
  EXPECT_EQ(value_of(lines, "updaterOutcome"), "not_checked");
  EXPECT_EQ(value_of(lines, "updaterCompletedAt"), "不可用");
  EXPECT_EQ(value_of(lines, "updaterAvailableVersion"), "不可用");
  EXPECT_EQ(value_of(lines, "appDataLocation"), "<home>/.local/share/cn.tavrin.desktop");
  EXPECT_EQ(value_of(lines, "suggestedLogDirectory"), "<home>/.local/state/cn.tavrin.desktop/logs");
}

TEST_F(ReportTest, OutcomeHostAndCurrentPage) {
  support::FakeClock before_epoch(-1'000);
  record_updater_outcome(*h.app, DesktopUpdaterOutcome::UpdateAvailable, "0.2.0", before_epoch);
  h.host = "not a url";
  auto window = h.app->create_window({.label = "main"});
  ASSERT_TRUE(window);
  ASSERT_TRUE(h.app->add_child_webview(
      **window,
      {.label = "main-content", .url = "https://bob:pw@tavrin.test/papers/7?q=secret#page=2"}));
  auto lines = lines_of(diagnostic_report(*h.app));
  EXPECT_EQ(value_of(lines, "configuredHost"), "不可用");
  EXPECT_EQ(value_of(lines, "currentUrl"), "https://tavrin.test/papers/7");
  EXPECT_EQ(value_of(lines, "updaterOutcome"), "update_available");
  EXPECT_EQ(value_of(lines, "updaterCompletedAt"), "0");
  EXPECT_EQ(value_of(lines, "updaterAvailableVersion"), "0.2.0");

  ASSERT_TRUE(h.app->webview("main-content")->navigate("about:blank"));
  lines = lines_of(diagnostic_report(*h.app));
  EXPECT_EQ(value_of(lines, "currentUrl"), "about:blank");
}

TEST(ReportLines, AnInjectedLineBreakStaysOnItsLine) {
  testing::DiagnosticsHarness h{
      paths_with("/home/user", "/home/user/data\nupdaterOutcome=forged", "/var/log/x\r\ny")};
  const auto lines = lines_of(diagnostic_report(*h.app));
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(value_of(lines, "appDataLocation"), "<home>/data\xEF\xBF\xBDupdaterOutcome=forged");
  EXPECT_EQ(value_of(lines, "suggestedLogDirectory"), "/var/log/x\xEF\xBF\xBD\xEF\xBF\xBDy");
  EXPECT_EQ(value_of(lines, "updaterOutcome"), "not_checked");
}

TEST(ReportLines, UnresolvedFoldersAndNoHome) {
  platform::UserPaths paths;
  paths.home = platform::unexpected(std::string("no home"));
  paths.data = std::filesystem::path("/home/user/.local/share/cn.tavrin.desktop");
  paths.log = platform::unexpected(std::string("no state folder"));
  paths.config = paths.state = paths.runtime = platform::unexpected(std::string("unused"));
  testing::DiagnosticsHarness h{paths};
  const auto lines = lines_of(diagnostic_report(*h.app));
  EXPECT_EQ(value_of(lines, "appDataLocation"), "/home/user/.local/share/cn.tavrin.desktop")
      << "without a home folder a path shows in full";
  EXPECT_EQ(value_of(lines, "suggestedLogDirectory"), "不可用");
}

TEST_F(ReportTest, GetAnswersTheReportAsCompactJson) {
  const auto reply = get_desktop_diagnostics(*h.app);
  ASSERT_EQ(reply.kind, platform::InvokeReply::Kind::Json);
  EXPECT_TRUE(reply.data.starts_with(
      R"({"success":true,"code":"READY","report":"Tavrin Desktop Diagnostics v1\ncapturedAt=)"))
      << reply.data;
  const auto json = nlohmann::json::parse(reply.data);
  EXPECT_EQ(json["report"], diagnostic_report(*h.app));
}

TEST_F(ReportTest, CopyPutsTheSameReportOnTheClipboard) {
  const auto reply = copy_desktop_diagnostics(*h.app);
  EXPECT_EQ(reply.data, R"({"success":true,"code":"COPIED"})");
  auto& board = static_cast<HeadlessClipboard&>(*h.clipboard);
  ASSERT_TRUE(board.text());
  EXPECT_EQ(
      *board.text(),
      nlohmann::json::parse(get_desktop_diagnostics(*h.app).data)["report"].get<std::string>());

  board.fail_next_write("selection owner lost");
  EXPECT_EQ(copy_desktop_diagnostics(*h.app).data,
            R"({"success":false,"code":"CLIPBOARD_WRITE_FAILED"})");
}

TEST(ReportCopy, AClipboardThatNeverOpenedFailsEveryCopyWithoutWriting) {
  testing::TempFolder temp;
  auto board = std::make_shared<HeadlessClipboard>("cannot open display");
  testing::DiagnosticsHarness h{testing::user_paths_in(temp.path()), board};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(copy_desktop_diagnostics(*h.app).data,
              R"({"success":false,"code":"CLIPBOARD_WRITE_FAILED"})");
  }
  EXPECT_EQ(board->attempts(), 0u);
  EXPECT_EQ(get_desktop_diagnostics(*h.app).kind, platform::InvokeReply::Kind::Json);

  testing::DiagnosticsHarness none{testing::user_paths_in(temp.path()), nullptr};
  EXPECT_EQ(copy_desktop_diagnostics(*none.app).data,
            R"({"success":false,"code":"CLIPBOARD_WRITE_FAILED"})");
}

}  // namespace
}  // namespace tavrin::desktop_diagnostics
