// The install failure kept for the next start: written whole, read once into the outcome record
// and removed; a damaged file is reported, removed and otherwise ignored.
#include "desktop_diagnostics/kept_install_failure.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "desktop_diagnostics/updater_outcome.hpp"
#include "support_headless/headless_fixture.hpp"

namespace tavrin::desktop_diagnostics {
namespace {

namespace fs = std::filesystem;

// Each start() is a fresh app with an empty outcome record over one temporary folder, so whatever
// a later start knows must have come from disk.
class KeptInstallFailureTest : public ::testing::Test {
 protected:
  // A program start over the same per-user folders, with the outcome record registered.
  std::unique_ptr<platform::headless::HeadlessApp> start() {
    auto app = testing::bare_app(temp.path());
    app->manage(std::make_shared<DesktopDiagnosticsState>());
    return app;
  }
  // Starts a throwaway app just to resolve the path; nothing is written by asking.
  fs::path path() { return *kept_install_failure_path(*start()); }
  // directory_iterator throws when the folder is missing, so call this after something has been
  // kept.
  std::vector<std::string> folder_names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path().parent_path()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  testing::TempFolder temp;
};

TEST_F(KeptInstallFailureTest, IsCarriedToTheNextStartOnly) {
  const std::string refused =
      "the update archive holds version 0.1.10, but the update manifest offers version 0.2.0";
  support::FakeClock clock(1'700'000'123'456);
  {
    // The block ends the first app before the second starts, as a real restart would.
    auto first = start();
    ASSERT_TRUE(keep_install_failure_for_next_start(*first, "0.2.0+7", refused, clock));
    EXPECT_EQ(read_updater_status(*first).outcome, DesktopUpdaterOutcome::NotChecked)
        << "this run's record is not touched";
  }
  EXPECT_EQ(path(), temp.path() / "home/.local/state/cn.tavrin.desktop/last-install-failure.json");
  EXPECT_EQ(folder_names(), std::vector<std::string>{"last-install-failure.json"})
      << "no temporary file is left";
  struct stat info {};
  // The mode is read with stat because the test wants the permission bits: masking with 0777 drops
  // the file type and leaves 0600, readable and writable by the owner alone.
  ASSERT_EQ(::stat(path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto second = start();
  restore_kept_install_failure(*second);
  const auto status = read_updater_status(*second);
  EXPECT_EQ(status.outcome, DesktopUpdaterOutcome::InstallFailed);
  EXPECT_EQ(status.available_version, "0.2.0+7");
  // The clock counts milliseconds and the record whole seconds: 1'700'000'123'456 becomes
  // 1'700'000'123, the moment of the failure and not of the second start.
  EXPECT_EQ(status.completed_at, 1'700'000'123u);
  EXPECT_FALSE(fs::exists(path())) << "removed once read";

  record_updater_outcome(*second, DesktopUpdaterOutcome::UpToDate, std::nullopt, clock);
  EXPECT_EQ(read_updater_status(*second).outcome, DesktopUpdaterOutcome::UpToDate);

  // The file went with the second start and the UpToDate record lived in that app's memory, so a
  // third start is back at NotChecked.
  auto third = start();
  restore_kept_install_failure(*third);
  EXPECT_EQ(read_updater_status(*third).outcome, DesktopUpdaterOutcome::NotChecked);
}

TEST_F(KeptInstallFailureTest, ALaterFailureReplacesTheKeptOne) {
  support::FakeClock clock(1'700'000'000'000);
  ASSERT_TRUE(keep_install_failure_for_next_start(*start(), "0.2.0", "first", clock));
  // Five seconds on, so the time shows which failure was kept: 1'700'000'005 belongs to the second
  // one.
  clock.advance(std::chrono::seconds(5));
  ASSERT_TRUE(keep_install_failure_for_next_start(*start(), "0.3.0", "second", clock));
  auto next = start();
  restore_kept_install_failure(*next);
  EXPECT_EQ(read_updater_status(*next).available_version, "0.3.0");
  EXPECT_EQ(read_updater_status(*next).completed_at, 1'700'000'005u);
}

TEST_F(KeptInstallFailureTest, ADamagedRecordIsReportedRemovedAndIgnored) {
  // The reason is a fragment to be found somewhere in the line on standard error, not the whole
  // message.
  struct Row {
    const char* name;
    std::string content;
    const char* reason;
  };
  // Rows differ in the stage that refuses them: parsing, a member's presence, repetition or type,
  // the version's form, and the size. The last row is 70,002 bytes of spaces and an empty object;
  // it must be refused as too large and not for its missing members.
  const Row rows[] = {
      {"not JSON", "{\"version\":\"0.2.0\",", "EOF"},
      {"empty", "", "EOF"},
      {"a member missing", R"({"version":"0.2.0","error":"x"})", "missing field `failedAt`"},
      {"a member twice", R"({"version":"0.2.0","version":"0.3.0","error":"x","failedAt":1})",
       "duplicate field `version`"},
      {"a member of the wrong type", R"({"version":"0.2.0","error":"x","failedAt":"1"})",
       "invalid type"},
      {"not a version", R"({"version":"v0.2.0","error":"x","failedAt":1})", "version: "},
      {"far too large", std::string(70'000, ' ') + "{}", "too large"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::create_directories(path().parent_path());
    // The unnamed stream closes at the end of the statement, so the content is on disk before the
    // restore reads it. An empty row still creates the file.
    std::ofstream(path(), std::ios::binary) << row.content;
    const fs::path leftover = path().parent_path() / ".last-install-failure.json.tmp-1-2";
    std::ofstream(leftover) << "{";

    // Started before the capture, so the captured text comes from the restore alone.
    auto app = start();
    ::testing::internal::CaptureStderr();
    restore_kept_install_failure(*app);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(said.starts_with("[Tavrin Desktop] ignored the kept install failure at ")) << said;
    EXPECT_NE(said.find(row.reason), std::string::npos) << said;
    EXPECT_EQ(read_updater_status(*app).outcome, DesktopUpdaterOutcome::NotChecked);
    EXPECT_FALSE(fs::exists(path())) << "not met again at the next start";
    EXPECT_FALSE(fs::exists(leftover)) << "a crash's temporary file goes too";
  }
}

// A missing file is the ordinary case at a start, so it must not be reported like a damaged one.
TEST_F(KeptInstallFailureTest, AStartWithNothingKeptSaysNothing) {
  auto app = start();
  ::testing::internal::CaptureStderr();
  restore_kept_install_failure(*app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_updater_status(*app).outcome, DesktopUpdaterOutcome::NotChecked);
}

TEST_F(KeptInstallFailureTest, AStateFolderThatCannotBeMadeAnswersAnError) {
  // The folder's parent is made, then a plain file takes the folder's own name, so creating the
  // folder has to fail whichever user runs the test.
  fs::create_directories(path().parent_path().parent_path());
  std::ofstream(path().parent_path()) << "a file where the folder goes";
  auto kept = keep_install_failure_for_next_start(*start(), "0.2.0", "x", support::SystemClock{});
  EXPECT_FALSE(kept);
}

}  // namespace
}  // namespace tavrin::desktop_diagnostics
