// The update monitor: its algorithm on a virtual timeline (every row of the timing table, no
// sleeping), and the real thread on a headless app against the fake update host.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>

#include "desktop_diagnostics/updater_outcome.hpp"
#include "support_headless/program_fixture.hpp"
#include "unit/updates/update_fixture.hpp"
#include "updates/update_monitor.hpp"
#include "updates/update_store.hpp"

namespace tavrin::updates {
namespace {

using Time = UpdateMonitorSchedule::TimePoint;
using Seconds = std::chrono::duration<double>;

// Virtual time in seconds from the monitor's start. The shell nudges at the given times; the
// checks take the given durations and answer or fail. The channel holds one nudge: nudges sent
// while a check runs leave one waiting, the rest are dropped.
class VirtualTimeline final : public UpdateMonitorDriver {
 public:
  // The default is a check that takes no time and gets an answer.
  struct Check {
    double seconds = 0;
    bool answered = true;
  };
  VirtualTimeline(std::vector<double> nudges, std::vector<Check> checks, double horizon)
      : nudges_(std::move(nudges)), checks_(std::move(checks)), horizon_(horizon) {}

  Time now() override { return at(now_); }

  Wake wait_until(Time deadline) override {
    // A nudge left over from a check is delivered at once, without moving the clock.
    if (queued_) {
      queued_ = false;
      return Wake::Nudge;
    }
    const double until = Seconds(deadline - at(0)).count();
    // A nudge at or before the deadline wins over the timeout. The maximum keeps the clock from
    // running backwards if the nudge's time has already passed.
    if (next_ < nudges_.size() && nudges_[next_] <= until) {
      now_ = std::max(now_, nudges_[next_++]);
      return Wake::Nudge;
    }
    // Closing at the horizon is what ends a run. With a horizon of 10 and a check at 3, the next
    // deadline is 303, so the monitor sees a closed channel and returns.
    if (until > horizon_) return Wake::Closed;
    now_ = std::max(now_, until);
    return Wake::Timeout;
  }

  std::optional<bool> run_check() override {
    starts.push_back(now_);
    // The last listed check repeats for later runs, so one entry can describe a whole row.
    const Check c = checks_.empty() ? Check{} : checks_[std::min(ran_++, checks_.size() - 1)];
    const double end = now_ + c.seconds;
    // Nudges up to and including the end of the check fold into one flag. For a check from 3 to
    // 15, nudges at 5, 6, 7 and 8 leave a single one waiting at 15.
    while (next_ < nudges_.size() && nudges_[next_] <= end) {
      queued_ = true;
      ++next_;
    }
    now_ = end;
    return c.answered;
  }

  std::vector<double> starts;

 private:
  static Time at(double s) {
    // The 1000-second shift keeps virtual zero away from the clock's own zero. It cancels out in
    // wait_until(), which subtracts at(0).
    return Time() + std::chrono::duration_cast<Time::duration>(Seconds(1000 + s));
  }
  std::vector<double> nudges_;
  std::vector<Check> checks_;
  double horizon_;
  double now_ = 0;
  // The first nudge not yet delivered or dropped; this relies on the nudge times being in
  // ascending order.
  std::size_t next_ = 0;
  std::size_t ran_ = 0;
  bool queued_ = false;
};

TEST(UpdateMonitorSchedule, TimingTable) {
  // `starts` lists the times at which checks must begin before the horizon closes the run.
  struct Row {
    const char* name;
    std::vector<double> nudges;
    std::vector<VirtualTimeline::Check> checks;
    double horizon;
    std::vector<double> starts;
  };
  // T is the end of the first check, at 3 s unless the check takes time.
  const Row rows[] = {
      {"no nudge: the first check at 3 s", {}, {}, 10, {3}},
      {"a nudge at 1 s starts the first check at once", {1}, {}, 10, {1}},
      {"answered at T: the next at T+300", {}, {{0, true}}, 400, {3, 303}},
      {"answered at T, nudge at T+10: the next at T+30", {13}, {{0, true}}, 40, {3, 33}},
      {"answered at T, nudge at T+100: the next at once", {103}, {{0, true}}, 110, {3, 103}},
      {"failed at T: the next at T+30", {}, {{0, false}}, 40, {3, 33}},
      {"failed at T, nudge at T+5: changes nothing", {8}, {{0, false}}, 40, {3, 33}},
      {"skipped while a flow holds the lock counts as answered", {}, {{0, true}}, 310, {3, 303}},
      {"a 12-second check: intervals count from its end", {}, {{12, true}}, 320, {3, 315}},
      {"a nudge during a check: the next 30 s after its end", {8}, {{12, true}}, 50, {3, 45}},
      {"several nudges within 30 s after T: as one", {5, 10, 20, 25}, {{0, true}}, 40, {3, 33}},
      {"nudges faster than taken: one waits, the rest are dropped",
       {5, 6, 7, 8},
       {{12, true}},
       50,
       {3, 45}},
      {"first check by nudge, then the regular interval", {1}, {{0, true}}, 310, {1, 301}},
      {"failures keep the 30-second pace", {}, {{2, false}}, 70, {3, 35, 67}},
  };
  for (const auto& row : rows) {
    // In the last row, checks of 2 seconds run from 3 to 5, 35 to 37 and 67 to 69. The next would
    // be due at 99, past the horizon of 70.
    VirtualTimeline timeline(row.nudges, row.checks, row.horizon);
    run_update_monitor(timeline);
    // Exact comparison of doubles works here because the times are whole seconds.
    EXPECT_EQ(timeline.starts, row.starts) << row.name;
  }
}

TEST(UpdateMonitorSchedule, ANudgeNeverMovesACheckLater) {
  const Time t0{};
  UpdateMonitorSchedule s(t0);
  s.check_ended(t0 + std::chrono::seconds(10), false);  // next at 40
  // One second before the due time: counting 30 seconds from the nudge would give 69, but the pace
  // counts from the end of the last check.
  s.nudged(t0 + std::chrono::seconds(39));
  EXPECT_EQ(s.next_check(), t0 + std::chrono::seconds(40));
  s.nudged(t0 + std::chrono::seconds(45));  // overdue: stays due
  EXPECT_EQ(s.next_check(), t0 + std::chrono::seconds(40));
  EXPECT_EQ(s.last_check_end(), t0 + std::chrono::seconds(10));
}

// The threads of this process whose system name is `name`.
int threads_named(const std::string& name) {
  // Reads the names from /proc, so this is for Linux. The kernel cuts a thread name to 15 bytes,
  // so callers must pass the cut form. A thread that ends during the scan yields an empty line and
  // is not counted.
  int found = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++found;
  }
  closedir(dir);
  return found;
}

// Polls every 10 ms, up to 1000 times, so it gives up after about 10 seconds plus the time spent
// in `done`.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class MonitorThread : public ::testing::Test {
 protected:
  std::unique_ptr<platform::headless::HeadlessApp> make_app() {
    auto app = testing::bare_app(temp.path());
    app->manage(std::const_pointer_cast<app_manifest::AppContext>(testing::shared_app_context()));
    app->manage(std::make_shared<DesktopUpdateRuntimeState>());
    app->manage(std::make_shared<desktop_diagnostics::DesktopDiagnosticsState>());
    // Points the monitor's checks at the fake host and its key.
    app->manage(std::make_shared<UpdaterTestOverrides>(host.overrides()));
    return app;
  }
  // The tests' apps are locals, so they are gone before the host and the folder are destroyed.
  testing::UpdateHost host;
  testing::TempFolder temp;
};

TEST_F(MonitorThread, ANudgeRunsTheFirstCheckAndTheThreadEndsWithTheApp) {
  // Status 204 is the host's answer for no update, hence the UpToDate outcome below.
  host.server.serve(testing::kManifestPath, {.status = 204});
  auto app = make_app();
  // Makes sure no thread from an earlier test is left to be counted.
  ASSERT_EQ(threads_named("tavrin-update-m"), 0);
  ASSERT_TRUE(start_update_monitor(*app));
  ASSERT_TRUE(app->state<DesktopUpdateMonitor>());
  EXPECT_TRUE(eventually([] { return threads_named("tavrin-update-m") == 1; }))
      << "named as the notification threads are, cut to 15 bytes";
  // Starts the check at once instead of after the initial 3 seconds.
  nudge_update_monitor(*app);
  EXPECT_TRUE(eventually([&] {
    return desktop_diagnostics::read_updater_status(*app).outcome ==
           desktop_diagnostics::DesktopUpdaterOutcome::UpToDate;
  }));
  EXPECT_EQ(host.server.count(testing::kManifestPath), 1u);
  app.reset();
  EXPECT_TRUE(eventually([] { return threads_named("tavrin-update-m") == 0; }));
}

TEST_F(MonitorThread, ClosingTheAppEndsACheckThatWaitsOnTheHost) {
  host.server.serve(testing::kManifestPath, {.stall_head = true});
  auto app = make_app();
  ASSERT_TRUE(start_update_monitor(*app));
  nudge_update_monitor(*app);
  // Waits until the request has reached the host, so that the app is closed in the middle of a
  // check and not before it.
  ASSERT_TRUE(eventually([&] { return host.server.count(testing::kManifestPath) == 1; }));
  const auto start = std::chrono::steady_clock::now();
  app.reset();  // without the stop, this would wait out the manifest's 15 seconds
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(eventually([] { return threads_named("tavrin-update-m") == 0; }));
}

TEST_F(MonitorThread, AMonitorRegisteredBeforeKeepsTheThreadFromRunning) {
  // With a release on offer, a check that ran by mistake would show up in the host's requests.
  host.offer("0.2.0", testing::archive_bytes(10));
  auto app = make_app();
  auto receiver = testing::hold_update_monitor(*app);
  // The start still reports success when a monitor is already registered.
  ASSERT_TRUE(start_update_monitor(*app));
  EXPECT_EQ(threads_named("tavrin-update-m"), 0);
  nudge_update_monitor(*app);
  // One millisecond is enough because the nudge was sent before this call.
  EXPECT_EQ(receiver.recv_timeout(std::chrono::milliseconds(1)).first,
            platform::RecvStatus::Received);
  EXPECT_EQ(host.server.requests().size(), 0u);
}

}  // namespace
}  // namespace tavrin::updates
