// Install on quit against a scripted facility: the background download's states and
// notifications, the parked update, quit's three branches, and quitting during a flow.
#include "updates/install_on_quit.hpp"

#include <thread>

#include <filesystem>

#include "desktop_diagnostics/kept_install_failure.hpp"
#include "update_flow_fixture.hpp"
#include "updates/install_now.hpp"

namespace tavrin::updates::testing {
namespace {

using P = DesktopUpdatePhase;
using O = desktop_diagnostics::DesktopUpdaterOutcome;

// The facts handed over with a queued or parked release; tests look for the InstallOnQuit policy
// afterwards to see that the flow carried them along.
const DesktopUpdateMetadata kFacts{.notes = "n", .policy = DesktopUpdatePolicy::InstallOnQuit};

// Adds to the shared flow fixture what install on quit needs: running the background download to
// its end, and reading or filling the slot where a finished download waits for the quit.
class InstallOnQuitTest : public UpdateFlowTest {
 public:
  // Queues the download and waits for its task to end.
  void queue_and_wait() {
    queue_desktop_update_for_install_on_quit(*app, release("0.2.0"), kFacts);
    // The download runs on the blocking pool, so the queueing call returns before it is done. The
    // pump comes after the wait, so that what the task left for the app's loop is handled before a
    // test looks.
    app->runtime().blocking_pool().wait_idle();
    app->pump();
  }
  // The shared pointer is copied under the lock, so the caller can look at it after the lock is
  // released. A poisoned lock gives no value and reads as nothing parked.
  std::shared_ptr<PendingDesktopUpdate> parked() {
    auto slot = runtime->pending.with_lock([](auto& s) { return s; });
    return slot ? *slot : nullptr;
  }
  // Looks for the file on disk that carries a failed install over to the next start of the
  // program.
  bool kept_for_next_start() {
    return std::filesystem::exists(*desktop_diagnostics::kept_install_failure_path(*app));
  }
  // Sets up the end of a successful background download without running one: seven bytes in the
  // slot and a ReadyToInstall state with the matching counts 7 of 7. Slot and phase must agree,
  // since quitting looks at both. This state is not among the pushed ones, so the phases seen
  // after a quit begin with installing.
  void park() {
    (void)runtime->pending.with_lock([](auto& slot) {
      slot = std::make_shared<PendingDesktopUpdate>(
          PendingDesktopUpdate{release("0.2.0"), ArchiveBytes(7, 1)});
    });
    replace_desktop_update_state(
        *app,
        desktop_update_state_with_metadata(P::ReadyToInstall, "0.2.0", 7, 7, std::nullopt, kFacts),
        false);
  }
};

TEST_F(InstallOnQuitTest, BackgroundDownloadEnds) {
  // Unlike the table for install now, the phases here are compared without collapsing repeats, so
  // each pushed downloading state counts.
  struct Row {
    const char* name;
    std::function<void(InstallOnQuitTest&)> arrange;
    std::vector<std::string> phases;
    std::optional<std::string> error_code;
    std::uint64_t downloaded;
    std::optional<std::uint64_t> total;
    bool parked;
    std::vector<std::pair<std::string, std::string>> notes;
  };
  const std::pair<std::string, std::string> ready{"Tavrin 更新已准备",
                                                  "版本 0.2.0 将在退出 Tavrin 时自动安装。"};
  const std::pair<std::string, std::string> failed{"Tavrin 自动更新下载失败",
                                                   "版本 0.2.0 暂未准备完成，稍后将自动重试。"};
  const Row rows[] = {
      {"verified and parked, size announced",
       [](InstallOnQuitTest& t) {
         // The three downloading states are the first stored one, 60 percent after 600 bytes, and
         // 100 percent after the other 400.
         t.script->chunks = {{600, 1000}, {400, 1000}};
       },
       {"downloading", "downloading", "downloading", "verifying", "readyToInstall"},
       std::nullopt,
       1000,
       1000,
       true,
       {ready}},
      {"no size announced: the total is what arrived",
       [](InstallOnQuitTest& t) {
         // Neither a missing size nor a size of 0 gives a total, so once the body is complete the
         // total is set to the 5 bytes that arrived. The chunk of 0 bytes is pushed as the first
         // one, and the 5 bytes are pushed as well.
         t.script->chunks = {{0, std::nullopt}, {5, 0}};
       },
       {"downloading", "downloading", "downloading", "verifying", "readyToInstall"},
       std::nullopt,
       5,
       5,
       true,
       {ready}},
      {"dropped after some chunks",
       [](InstallOnQuitTest& t) {
         t.script->chunks = {{300'000, 1'000'000}};
         t.script->body_complete = false;
       },
       {"downloading", "downloading", "error"},
       "download_failed",
       300'000,
       1'000'000,
       false,
       {failed}},
      {"bad signature: verifying first, then download_failed",
       [](InstallOnQuitTest& t) {
         // The body is complete, so verifying is reached before the refusal, and the counts stay
         // at 10 of 10 in the error state.
         t.script->chunks = {{10, 10}};
         t.script->download_error = "the archive's signature does not verify";
       },
       {"downloading", "downloading", "verifying", "error"},
       "download_failed",
       10,
       10,
       false,
       {failed}},
      {"updater cannot be built",
       [](InstallOnQuitTest& t) { t.script->build_error = "no endpoint"; },
       {"downloading", "error"},
       "download_failed",
       0,
       std::nullopt,
       false,
       {failed}},
      {"parked-update lock poisoned",
       [](InstallOnQuitTest& t) {
         t.script->chunks = {{10, 10}};
         // Throwing while the lock is held is what poisons it; the value thrown has no meaning and
         // is caught at once. The download then goes through, but its result cannot be stored, so
         // the flow ends in install_failed without the notification that promises an install.
         try {
           (void)t.runtime->pending.with_lock([](auto&) -> int { throw 1; });
         } catch (int) {
         }
       },
       {"downloading", "downloading", "verifying", "error"},
       "install_failed",
       10,
       10,
       false,
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the previous row's traces, the poisoned lock and the parked update among them, before
    // the next row is arranged.
    reset();
    row.arrange(*this);
    queue_and_wait();
    EXPECT_EQ(pushed_phases(), row.phases);
    auto s = current_desktop_update_state(*app);
    EXPECT_EQ(s.error_code, row.error_code);
    EXPECT_EQ(s.downloaded_bytes, row.downloaded);
    EXPECT_EQ(s.total_bytes, row.total);
    EXPECT_EQ(s.policy, DesktopUpdatePolicy::InstallOnQuit);
    EXPECT_EQ(parked() != nullptr, row.parked);
    EXPECT_EQ(notifications(), row.notes);
    EXPECT_EQ(outcome().outcome, O::NotChecked) << "this path records nothing";
  }
}

TEST_F(InstallOnQuitTest, TheQueueIsRefusedWhileAFlowHoldsTheLock) {
  for (P busy : {P::Downloading, P::ReadyToInstall, P::Checking}) {
    replace_desktop_update_state(
        *app, desktop_update_state_with_metadata(busy, "0.1.99", 0, std::nullopt, std::nullopt, {}),
        false);
    queue_and_wait();
    EXPECT_EQ(current_desktop_update_state(*app).phase, busy);
  }
  EXPECT_EQ(script->downloads.load(), 0);
  EXPECT_TRUE(pushed().empty());
}

// The same script runs through both flows, one after the other on the same app. This is possible
// because the first one ends in the error phase, which does not hold back a new download.
TEST_F(InstallOnQuitTest, BadSignatureDiffersFromInstallNow) {
  script->check = std::optional(release("0.2.0"));
  script->chunks = {{10, 10}};
  script->download_error = "the archive's signature does not verify";
  (void)app->runtime().block_on(install_desktop_update(*app));
  EXPECT_EQ(current_desktop_update_state(*app).error_code, "install_failed") << "install now";
  queue_and_wait();
  EXPECT_EQ(current_desktop_update_state(*app).error_code, "download_failed") << "install on quit";
}

TEST_F(InstallOnQuitTest, QuitInstallsTheParkedUpdateAndRelaunches) {
  park();
  quit_desktop_app(*app);
  EXPECT_EQ(pushed_phases(), (std::vector<std::string>{"installing", "pendingRestart"}));
  ASSERT_TRUE(script->installed);
  // The bytes handed to the install must be the very ones that were parked, so nothing is fetched
  // again at quit.
  EXPECT_EQ(*script->installed, ArchiveBytes(7, 1));
  EXPECT_EQ(outcome().outcome, O::InstalledPendingRestart);
  EXPECT_EQ(outcome().available_version, "0.2.0");
  EXPECT_EQ(children_started(), 1u);
  EXPECT_EQ(app->exit_code(), 0);
  // The slot is emptied when the install succeeds, so a later quit cannot install the same update
  // twice.
  EXPECT_EQ(parked(), nullptr);
  EXPECT_TRUE(notifications().empty());
}

// A cause that may pass, such as a full disk, must not cost the user the download. The update goes
// back into the slot, the window is shown again with a notification, and no exit is requested, so
// the next quit can try once more.
TEST_F(InstallOnQuitTest, AFailedInstallAtQuitKeepsTheUpdateAndTheProgramOpen) {
  park();
  script->install_error = "the unpacked files cannot be flushed: No space left on device";
  quit_desktop_app(*app);
  EXPECT_EQ(pushed_phases(), (std::vector<std::string>{"installing", "error"}));
  auto s = current_desktop_update_state(*app);
  EXPECT_EQ(s.error_code, "install_failed");
  EXPECT_FALSE(s.installing);
  EXPECT_NE(parked(), nullptr) << "parked again for the next quit";
  EXPECT_EQ(windows_shown.load(), 1);
  EXPECT_EQ(notifications(),
            (std::vector<std::pair<std::string, std::string>>{
                {"Tavrin 自动更新安装失败",
                 "the unpacked files cannot be flushed: No space left on device"}}));
  EXPECT_EQ(app->exit_code(), std::nullopt);
  EXPECT_EQ(outcome().outcome, O::NotChecked);
  EXPECT_FALSE(kept_for_next_start()) << "a passing cause is not kept";

  // The second quit stores "installing" over the error, then tries again.
  script->install_error.reset();
  // The state is captured from inside the install, because by the time the quit returns the phase
  // has already moved on to PendingRestart.
  std::optional<DesktopUpdateState> during;
  script->during_install = [&] { during = current_desktop_update_state(*app); };
  quit_desktop_app(*app);
  ASSERT_TRUE(during);
  EXPECT_EQ(during->phase, P::Installing);
  // Moving to installing changes the phase but leaves the earlier error code in the state, so the
  // code alone does not mean that the flow has failed.
  EXPECT_EQ(during->error_code, "install_failed");
  EXPECT_EQ(current_desktop_update_state(*app).phase, P::PendingRestart);
  EXPECT_EQ(app->exit_code(), 0);
}

// Where no install can work, both flows must find out before they fetch anything. The reason is a
// fixed property of the place, so it is asked first through can_install and not learned from a
// failed install.
TEST_F(InstallOnQuitTest, APlaceThatTakesNoUpdateFetchesNothing) {
  script->cannot_install = "Tavrin Desktop is not running from an install folder (/x/tavrin)";
  queue_and_wait();
  EXPECT_EQ(script->downloads.load(), 0);
  auto s = current_desktop_update_state(*app);
  EXPECT_EQ(s.phase, P::Error);
  EXPECT_EQ(s.error_code, "install_failed");
  EXPECT_EQ(s.version, "0.2.0");
  EXPECT_EQ(s.policy, DesktopUpdatePolicy::InstallOnQuit);
  // No downloading state appears before the error, which shows that the question comes ahead of
  // the first stored download state.
  EXPECT_EQ(pushed_phases(), std::vector<std::string>{"error"});
  EXPECT_TRUE(notifications().empty()) << "no notification promises an install";
  // This failure is recorded as an outcome, unlike the failed background downloads in the table
  // above, which leave NotChecked.
  EXPECT_EQ(outcome().outcome, O::InstallFailed);
  EXPECT_EQ(outcome().available_version, "0.2.0");

  script->check = std::optional(release("0.2.0"));
  auto answer = app->runtime().block_on(install_desktop_update(*app));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), *script->cannot_install);
  EXPECT_EQ(script->downloads.load(), 0);
  EXPECT_EQ(current_desktop_update_state(*app).error_code, "install_failed");
  // The pushed list runs on across both flows: the first error comes from the queue, and checking
  // and the second error from install now.
  EXPECT_EQ(pushed_phases(), (std::vector<std::string>{"error", "checking", "error"}));

  // With the slot empty and the phase at error, there is nothing to install and the quit simply
  // exits.
  quit_desktop_app(*app);
  EXPECT_EQ(app->exit_code(), 0);
}

// The counterpart of the passing failure: trying this archive again would give the same refusal.
// So the update is not parked again, no window comes back, and the program exits with code 0 after
// the notification.
TEST_F(InstallOnQuitTest, ALastingInstallFailureAtQuitEndsTheProgramAfterSayingSo) {
  const std::string refused =
      "the update archive holds version 0.1.10, but the update manifest offers version 0.2.0";
  park();
  script->install_error = refused;
  script->install_error_lasts = true;
  quit_desktop_app(*app);
  EXPECT_EQ(pushed_phases(), (std::vector<std::string>{"installing", "error"}));
  EXPECT_EQ(current_desktop_update_state(*app).error_code, "install_failed");
  EXPECT_EQ(
      notifications(),
      (std::vector<std::pair<std::string, std::string>>{{"Tavrin 自动更新安装失败", refused}}));
  EXPECT_EQ(app->exit_code(), 0);
  EXPECT_EQ(parked(), nullptr) << "not parked again";
  EXPECT_EQ(windows_shown.load(), 0);

  // The next start begins with the failure in its outcome record.
  auto next = tavrin::testing::bare_app(temp.path());
  // The second app uses the same temporary folder but a fresh diagnostics state, so the failure
  // read below can only have come from disk.
  next->manage(std::make_shared<desktop_diagnostics::DesktopDiagnosticsState>());
  desktop_diagnostics::restore_kept_install_failure(*next);
  const auto status = desktop_diagnostics::read_updater_status(*next);
  EXPECT_EQ(status.outcome, O::InstallFailed);
  EXPECT_EQ(status.available_version, "0.2.0");
  EXPECT_TRUE(status.completed_at);
}

// A lasting failure is remembered with its text, and a later attempt at the same release answers
// with that text at once. The download count is the real proof, since the script would give the
// same error on a second try.
TEST_F(InstallOnQuitTest, AReleaseThatFailedForALastingReasonIsNotFetchedAgain) {
  const std::string refused =
      "the update archive holds version 0.1.10, but the update manifest offers version 0.2.0";
  script->check = std::optional(release("0.2.0"));
  script->chunks = {{10, 10}};
  script->install_error = refused;
  script->install_error_lasts = true;
  auto first = app->runtime().block_on(install_desktop_update(*app));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), refused);
  EXPECT_EQ(script->downloads.load(), 1);

  // Changing the script's answer now must make no difference, because the verdict was taken when
  // the first install failed and is not asked for again.
  script->install_error_lasts = false;  // only the first failure's verdict counts
  auto again = app->runtime().block_on(install_desktop_update(*app));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), refused);
  queue_and_wait();
  EXPECT_EQ(script->downloads.load(), 1) << "neither install now nor install on quit fetches it";
  EXPECT_EQ(current_desktop_update_state(*app).error_code, "install_failed");

  // A transient failure is tried again.
  script->check = std::optional(release("0.2.1"));
  // Another version is not covered by the remembered failure, and this error is not marked as
  // lasting. Both attempts therefore download, which takes the count from 1 to 3.
  script->install_error = "the unpacked files cannot be flushed: No space left on device";
  ASSERT_FALSE(app->runtime().block_on(install_desktop_update(*app)));
  ASSERT_FALSE(app->runtime().block_on(install_desktop_update(*app)));
  EXPECT_EQ(script->downloads.load(), 3);
}

TEST_F(InstallOnQuitTest, QuitWithNothingParked) {
  // For each starting phase, a row gives the relaunched children, the exit code (nullopt when the
  // program stays open), the windows shown and the notifications.
  struct Row {
    const char* name;
    P phase;
    std::optional<std::string> start_error;
    bool relaunching_already;
    std::size_t children;
    std::optional<int> exit;
    int shown;
    std::vector<std::pair<std::string, std::string>> notes;
  };
  // With nothing parked, the phase alone decides: pendingRestart relaunches and any other phase
  // listed here exits with 0. ReadyToInstall without an update in the slot counts as nothing to
  // do. If the new process cannot be started, the program stays open and says why.
  const Row rows[] = {
      {"idle exits", P::Idle, std::nullopt, false, 0, 0, 0, {}},
      {"error exits", P::Error, std::nullopt, false, 0, 0, 0, {}},
      {"readyToInstall with an empty slot exits",
       P::ReadyToInstall,
       std::nullopt,
       false,
       0,
       0,
       0,
       {}},
      {"pendingRestart relaunches", P::PendingRestart, std::nullopt, false, 1, 0, 0, {}},
      {"pendingRestart whose relaunch fails stays open",
       P::PendingRestart,
       "Resource exhausted",
       false,
       0,
       std::nullopt,
       1,
       {{"Tavrin 自动重启失败", "Resource exhausted"}}},
      {"a relaunch already under way starts nothing",
       P::PendingRestart,
       std::nullopt,
       true,
       0,
       std::nullopt,
       0,
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    // The start error and the flag are set after reset(), so that they hold for this row and not
    // for the one before.
    start_error = row.start_error;
    runtime->relaunching.store(row.relaunching_already);
    replace_desktop_update_state(
        *app,
        desktop_update_state_with_metadata(row.phase, "0.2.0", 0, std::nullopt, std::nullopt, {}),
        false);
    quit_desktop_app(*app);
    EXPECT_EQ(children_started(), row.children);
    EXPECT_EQ(app->exit_code(), row.exit);
    EXPECT_EQ(windows_shown.load(), row.shown);
    EXPECT_EQ(notifications(), row.notes);
    if (row.start_error) {
      EXPECT_EQ(current_desktop_update_state(*app).error_code, "restart_failed");
      // The flag must be cleared when the start fails; left set, it would make the next quit take
      // a relaunch for already under way and start nothing.
      EXPECT_FALSE(runtime->relaunching.load());
    }
  }
}

// Quitting while install now downloads: the download stops, nothing is installed, and the
// relaunch that did not ask for the exit starts no child.
TEST_F(InstallOnQuitTest, QuitDuringInstallNowsDownloadStopsIt) {
  script->check = std::optional(release("0.2.0"));
  script->chunks = {{10, 100}, {10, 100}};
  // The exit is noted while the download is running, as when the user quits in the middle of it.
  // The flow must then end as a failed download, without going on to the install.
  script->during_download = [&] { note_exit_requested(*app); };
  auto result = app->runtime().block_on(install_desktop_update(*app));
  ASSERT_FALSE(result);
  EXPECT_EQ(script->installs.load(), 0) << "an install that has not started never starts";
  EXPECT_EQ(current_desktop_update_state(*app).error_code, "download_failed");
  EXPECT_EQ(children_started(), 0u);
}

TEST_F(InstallOnQuitTest, QuitAfterTheDownloadStopsTheInstallBeforeItStarts) {
  script->check = std::optional(release("0.2.0"));
  script->chunks = {{10, 10}};
  std::function<void()> quit = [&] { note_exit_requested(*app); };
  // The exit arrives between the verified download and the install.
  script->download_error.reset();
  // Passes each call on to the scripted facility and adds one thing: it notes the exit once the
  // inner download has returned. This reaches the narrow moment after the bytes are verified and
  // before the install begins, which during_download cannot hit.
  struct LateQuit final : UpdateFacility {
    UpdateFacility& inner;
    std::function<void()>& quit;
    LateQuit(UpdateFacility& i, std::function<void()>& q) : inner(i), quit(q) {}
    support::Expected<std::optional<UpdateRelease>> check() override { return inner.check(); }
    support::Expected<ArchiveBytes> download(const UpdateRelease& r, const FacilityProgress& p,
                                             const FacilityFinished& f,
                                             std::stop_token s) override {
      // The inner download must finish first; noting the exit before it would stop the download
      // and test the wrong moment.
      auto bytes = inner.download(r, p, f, s);
      quit();
      return bytes;
    }
    support::Status install(const UpdateRelease& r, const ArchiveBytes& a) override {
      return inner.install(r, a);
    }
    support::Status can_install() override { return inner.can_install(); }
    bool install_failure_lasts(const UpdateRelease& r, const ArchiveBytes& a) override {
      return inner.install_failure_lasts(r, a);
    }
  };
  ScriptedFacility inner(*app, script);
  auto source = std::make_shared<UpdateFacilitySource>(UpdateFacilitySource{
      [&](platform::App&) -> support::Expected<std::unique_ptr<UpdateFacility>> {
        // Each wrapper holds references to inner and quit, so both must outlive the facilities
        // made here; as locals of the test they do.
        return std::unique_ptr<UpdateFacility>(std::make_unique<LateQuit>(inner, quit));
      }});
  auto fresh = tavrin::testing::bare_app(temp.path());
  // The exit is noted on the fixture's app while the flow runs on this one. Both manage the same
  // runtime object, and through it the flow learns of the exit.
  fresh->manage(runtime);
  fresh->manage(source);
  fresh->manage(
      std::make_shared<DesktopRestartTarget>(DesktopRestartTarget{"/x/bin/tavrin-desktop"}));
  ASSERT_FALSE(fresh->runtime().block_on(install_desktop_update(*fresh)));
  EXPECT_EQ(script->installs.load(), 0);
  // The code is install_failed because the download itself had ended well; compare download_failed
  // when the exit comes during the download.
  EXPECT_EQ(current_desktop_update_state(*fresh).error_code, "install_failed");
}

// Once the swap has begun it runs to its end, as stopping halfway could leave a broken install.
// Only the relaunch is refused, so the new version is in place while the state says
// restart_failed.
TEST_F(InstallOnQuitTest, AnInstallUnderWayCompletesButItsRelaunchStartsNoChild) {
  script->check = std::optional(release("0.2.0"));
  script->chunks = {{10, 10}};
  script->during_install = [&] { note_exit_requested(*app); };
  auto result = app->runtime().block_on(install_desktop_update(*app));
  EXPECT_EQ(script->installs.load(), 1);
  ASSERT_TRUE(script->installed) << "the swap ran to its end";
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the program is already quitting");
  EXPECT_EQ(children_started(), 0u);
  EXPECT_EQ(current_desktop_update_state(*app).error_code, "restart_failed");
}

// A stopped download must not be parked, or a later quit could install an incomplete archive.
TEST_F(InstallOnQuitTest, QuitDuringTheBackgroundDownloadStopsIt) {
  script->chunks = {{10, 100}, {10, 100}};
  script->during_download = [&] { note_exit_requested(*app); };
  queue_and_wait();
  EXPECT_EQ(parked(), nullptr);
  EXPECT_EQ(current_desktop_update_state(*app).error_code, "download_failed");
}

// The hook quits again from inside the install. The inner quit must return without installing or
// exiting; if it installed, the hook would run again inside itself. The count of one install shows
// both that the hook ran and that it did not nest.
TEST_F(InstallOnQuitTest, ASecondQuitDuringTheInstallAtQuitDoesNotEndTheProgram) {
  park();
  std::optional<int> exit_during;
  script->during_install = [&] {
    quit_desktop_app(*app);  // what a nested event loop would deliver
    exit_during = app->exit_code();
  };
  quit_desktop_app(*app);
  // The variable starts out as nullopt as well, so this check has weight only together with the
  // install count below it.
  EXPECT_EQ(exit_during, std::nullopt) << "no exit in the middle of the swap";
  EXPECT_EQ(script->installs.load(), 1);
  EXPECT_EQ(children_started(), 1u);
  EXPECT_EQ(app->exit_code(), 0) << "the relaunch ends the program afterwards";
}

}  // namespace
}  // namespace tavrin::updates::testing
