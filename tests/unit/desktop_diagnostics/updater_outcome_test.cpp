/*
 * Exercises the in-memory record of the last updater check through the app it is registered in.
 * Each test writes with a fake clock and reads a whole status back, so stale fields would show.
 */
#include <gtest/gtest.h>

#include "desktop_diagnostics/updater_outcome.hpp"
#include "support_headless/headless_fixture.hpp"

namespace tavrin::desktop_diagnostics {
namespace {

class OutcomeTest : public ::testing::Test {
 protected:
  // The record must be registered before a test reads or writes it through the app.
  void SetUp() override { app->manage(state); }
  testing::TempFolder temp;
  std::unique_ptr<platform::headless::HeadlessApp> app = testing::bare_app(temp.path());
  std::shared_ptr<DesktopDiagnosticsState> state = std::make_shared<DesktopDiagnosticsState>();
};

TEST_F(OutcomeTest, StartsUncheckedAndEachRecordOverwritesAll) {
  auto initial = read_updater_status(*app);
  EXPECT_EQ(initial.outcome, DesktopUpdaterOutcome::NotChecked);
  EXPECT_FALSE(initial.completed_at);
  EXPECT_FALSE(initial.available_version);

  support::FakeClock clock(1'700'000'000'999);
  record_updater_outcome(*app, DesktopUpdaterOutcome::UpdateAvailable, "0.2.0", clock);
  record_updater_outcome(*app, DesktopUpdaterOutcome::UpToDate, std::nullopt, clock);
  auto now = read_updater_status(*app);
  EXPECT_EQ(now.outcome, DesktopUpdaterOutcome::UpToDate);
  // Milliseconds are cut, not rounded: 999 ms past the second still gives 1'700'000'000.
  EXPECT_EQ(now.completed_at, 1'700'000'000u);
  EXPECT_FALSE(now.available_version) << "an absent version clears the stored one";
}

TEST_F(OutcomeTest, ClockBeforeEpochAndPoisonedLock) {
  // An exception thrown while the lock is held must reach the caller and leave the record usable
  // for the write below.
  EXPECT_THROW((void)state->status.with_lock(
                   [](DesktopUpdaterStatus&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  support::FakeClock before(-5'000);
  record_updater_outcome(*app, DesktopUpdaterOutcome::CheckFailed, "1.0.0", before);
  auto now = read_updater_status(*app);
  // Five seconds before the epoch has no unsigned value, so the time is held at 0.
  EXPECT_EQ(now.completed_at, 0u);
  EXPECT_EQ(now.outcome, DesktopUpdaterOutcome::CheckFailed);
  EXPECT_EQ(now.available_version, "1.0.0");
}

}  // namespace
}  // namespace tavrin::desktop_diagnostics
