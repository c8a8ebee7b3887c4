// The update check on a headless app against the fake update host: outcomes, states offered and
// pushed, answers, the update lock; and the updater facility's two page commands behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <future>

#include "desktop_diagnostics/updater_outcome.hpp"
#include "support_headless/program_fixture.hpp"
#include "unit/updates/update_fixture.hpp"
#include "updates/install_folder.hpp"
#include "updates/update_check.hpp"
#include "updates/update_store.hpp"
#include "updates/updater_commands.hpp"

namespace tavrin::updates {
namespace {

using desktop_diagnostics::DesktopUpdaterOutcome;
using desktop_diagnostics::read_updater_status;
using P = DesktopUpdatePhase;
using testing::kManifestPath;

// Sets up an app whose updater talks to the fake host, with one page that receives the state
// pushes. Tests store a state, run a check, then compare the answer, the stored state, the pushes
// and the recorded outcome, which can each change without the others.
class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app->manage(std::const_pointer_cast<app_manifest::AppContext>(testing::shared_app_context()));
    app->manage(runtime);
    app->manage(std::make_shared<desktop_diagnostics::DesktopDiagnosticsState>());
    app->manage(std::make_shared<UpdaterTestOverrides>(host.overrides()));
    // The window has to exist before the page can be added to it. The label "main-content" is the
    // one under which the pushes are looked up below.
    auto window = app->create_window({.label = "main"});
    ASSERT_TRUE(window);
    ASSERT_TRUE(app->add_child_webview(
        **window, {.label = "main-content", .url = "https://tavrin.test/papers"}));
  }

  // The scripts run in the page, oldest first. The list grows for the whole test and is not
  // emptied between steps.
  const std::vector<std::string>& pushes() const {
    return app->headless_webview("main-content")->evaluated();
  }
  // Compares the last push only, so it fails if some other state was pushed afterwards.
  bool pushed(const DesktopUpdateState& state) const {
    return !pushes().empty() && pushes().back() == desktop_update_state_script(to_json(state));
  }
  // Stores without pushing, so every script in the page's list comes from the code under test.
  void store(const DesktopUpdateState& state) { replace_desktop_update_state(*app, state, false); }
  // Runs a task to its end on the run time, then the pushes it posted to the main thread.
  template <class T>
  T run(platform::Task<T> task) {
    T result = app->runtime().block_on(std::move(task));
    // Pushes wait for the main thread, so without this pump a test would look at the page too
    // early.
    app->pump();
    return result;
  }
  // Version 0.3.0 and "old notes" differ from the 0.2.0 and "Faster imports." that the host
  // offers, so an answer shows whether it came from the stored state or from a new manifest.
  DesktopUpdateState in_phase(P phase, const char* version = "0.3.0") {
    auto s = desktop_update_state_with_metadata(
        phase, version, 5, 10, std::nullopt,
        {"0.1.0", "old notes", false, DesktopUpdatePolicy::Prompt});
    if (phase == P::Error) s.error_code = "download_failed";
    return s;
  }

  testing::UpdateHost host;
  std::string archive = testing::archive_bytes(2000);
  testing::TempFolder temp;
  std::unique_ptr<platform::headless::HeadlessApp> app = testing::bare_app(temp.path());
  // The test keeps its own pointer to the state the app uses, which lets it damage the lock
  // directly.
  std::shared_ptr<DesktopUpdateRuntimeState> runtime =
      std::make_shared<DesktopUpdateRuntimeState>();
};

TEST_F(UpdateCheckTest, ABusyFlowIsAnsweredFromTheStateWithoutARequest) {
  host.offer("0.2.0", archive);
  // An outcome recorded in advance. If a busy check recorded anything, the comparison after the
  // loop would show it.
  desktop_diagnostics::record_updater_outcome(*app, DesktopUpdaterOutcome::UpToDate, "0.0.9");
  const auto before = read_updater_status(*app);
  // A downloaded release waiting to be installed and an installed one waiting for a restart count
  // as busy too, since a new check would overwrite what they wait for.
  for (P busy : {P::Checking, P::Downloading, P::Verifying, P::Installing, P::ReadyToInstall,
                 P::PendingRestart}) {
    store(in_phase(busy));
    auto answer = run(check_desktop_update(*app));
    ASSERT_TRUE(answer) << phase_text(busy);
    EXPECT_EQ(*answer, (DesktopUpdateCheckResult{true, "0.3.0", "0.1.12", "old notes",
                                                 DesktopUpdatePolicy::Prompt, false, "0.1.0"}));
    EXPECT_EQ(current_desktop_update_state(*app), in_phase(busy));
    EXPECT_TRUE(run(check_for_updates(*app))) << "an answer, for the monitor";
  }
  // The host had a release to offer, so the lack of requests shows that the answers came from the
  // state alone.
  EXPECT_EQ(host.server.requests().size(), 0u);
  const auto after = read_updater_status(*app);
  EXPECT_EQ(after.outcome, before.outcome);
  // The time is compared as well, so recording the same outcome a second time would also be
  // noticed.
  EXPECT_EQ(after.completed_at, before.completed_at);
  EXPECT_EQ(after.available_version, before.available_version);
  EXPECT_TRUE(pushes().empty());
}

// Each row offers 0.2.0 to a program running 0.1.12, and the rows differ only in the keys added to
// the manifest. The third row asks for installOnQuit, but its minimum of 0.2.0 is above 0.1.12,
// which makes it mandatory.
TEST_F(UpdateCheckTest, FoundReleasesBecomeTheAvailableState) {
  struct Case {
    const char* name;
    nlohmann::json extra;
    DesktopUpdatePolicy policy;
    bool mandatory;
  };
  const Case cases[] = {
      {"prompt", {}, DesktopUpdatePolicy::Prompt, false},
      {"mandatory", {{"policy", "mandatory"}}, DesktopUpdatePolicy::Mandatory, true},
      {"below the minimum",
       {{"policy", "installOnQuit"}, {"minimumSupportedVersion", "0.2.0"}},
       DesktopUpdatePolicy::Mandatory,
       true},
      // The queue for install on quit is a later step: the state stays available for now.
      {"installOnQuit", {{"policy", "installOnQuit"}}, DesktopUpdatePolicy::InstallOnQuit, false},
  };
  // Install on quit downloads only for a program that runs from an install folder it can replace.
  const auto root = host.temp.path() / "apps/tavrin";
  std::filesystem::create_directories(root / "bin");
  // The marker and an executable program are what make the folder an install. Each stream is a
  // temporary and closes at the end of its statement, so the files are complete before the checks
  // run.
  std::ofstream(root / kInstallMarkerName) << kInstallMarkerLine << "\nversion=0.1.12\n";
  std::ofstream(root / "bin/tavrin-desktop") << "#!/bin/sh\n";
  std::filesystem::permissions(root / "bin/tavrin-desktop", std::filesystem::perms(0755));
  // Tells the app where the running program lies, from which its install folder can be found.
  app->manage(std::make_shared<DesktopRestartTarget>(
      DesktopRestartTarget{(root / "bin/tavrin-desktop").string()}));
  for (const auto& c : cases) {
    store(in_phase(P::Error));  // a failed background download does not stop the next check
    host.offer("0.2.0", archive, c.extra);
    auto answer = run(check_desktop_update(*app));
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    // A row without extra keys holds a JSON null, for which contains answers false.
    const auto minimum = c.extra.contains("minimumSupportedVersion")
                             ? std::optional<std::string>("0.2.0")
                             : std::nullopt;
    EXPECT_EQ(*answer, (DesktopUpdateCheckResult{true, "0.2.0", "0.1.12", "Faster imports.",
                                                 c.policy, c.mandatory, minimum}))
        << c.name;
    // Nothing is downloaded yet, so the count is 0 and the total unknown. The stored error code
    // must be gone as well.
    const auto expected =
        desktop_update_state_with_metadata(P::Available, "0.2.0", 0, std::nullopt, std::nullopt,
                                           {minimum, "Faster imports.", c.mandatory, c.policy});
    if (c.policy == DesktopUpdatePolicy::InstallOnQuit) {
      // The background download pushes states of its own, so the found release need not be the
      // last push and is searched for in the whole list.
      const auto all = pushes();
      EXPECT_NE(std::find(all.begin(), all.end(), desktop_update_state_script(to_json(expected))),
                all.end())
          << c.name << ": the found release is pushed before the download takes over";
      // The check hands the release to install on quit, which downloads and parks it.
      app->runtime().blocking_pool().wait_idle();
      EXPECT_EQ(current_desktop_update_state(*app).phase, P::ReadyToInstall) << c.name;
    } else {
      EXPECT_TRUE(pushed(expected)) << c.name;
      EXPECT_EQ(current_desktop_update_state(*app), expected) << c.name;
    }
    // The outcome stays "update available" in the installOnQuit row too: downloading and parking
    // the release does not replace it.
    const auto status = read_updater_status(*app);
    EXPECT_EQ(status.outcome, DesktopUpdaterOutcome::UpdateAvailable);
    EXPECT_EQ(status.available_version, "0.2.0");
  }
}

// HTTP 204 is the host's answer for no newer release. A release offered earlier is withdrawn:
// state and page both return to idle.
TEST_F(UpdateCheckTest, NoReleaseReturnsTheStateToIdle) {
  store(in_phase(P::Available));
  // The old outcome names version 0.3.0, so the check below shows that the version is cleared and
  // not carried over.
  desktop_diagnostics::record_updater_outcome(*app, DesktopUpdaterOutcome::UpdateAvailable,
                                              "0.3.0");
  host.server.serve(kManifestPath, {.status = 204});
  auto answer = run(check_desktop_update(*app));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, DesktopUpdateCheckResult{.current_version = "0.1.12"});
  EXPECT_EQ(current_desktop_update_state(*app), DesktopUpdateState{});
  EXPECT_TRUE(pushed(DesktopUpdateState{}));
  const auto status = read_updater_status(*app);
  EXPECT_EQ(status.outcome, DesktopUpdaterOutcome::UpToDate);
  EXPECT_FALSE(status.available_version);
}

// A failed check is recorded for diagnostics only. The stored error of an earlier download, with
// its code, stays in place and the page is told nothing.
TEST_F(UpdateCheckTest, AFailedCheckRecordsItAndLeavesTheState) {
  store(in_phase(P::Error));
  host.server.serve(kManifestPath, {.status = 404});
  auto answer = run(check_desktop_update(*app));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "could not fetch the update manifest: the update host answered HTTP 404");
  EXPECT_EQ(current_desktop_update_state(*app), in_phase(P::Error));
  EXPECT_TRUE(pushes().empty());
  EXPECT_EQ(read_updater_status(*app).outcome, DesktopUpdaterOutcome::CheckFailed);
  // The monitor's form of the check reports a failure here, whereas a busy flow counts as an
  // answer.
  EXPECT_FALSE(run(check_for_updates(*app)));

  // No record to build the updater from.
  auto bare = testing::bare_app(temp.path() / "bare");
  // This app has the update state and the diagnostics but no application record, so the check
  // fails before any request and can still record the failure.
  bare->manage(std::make_shared<DesktopUpdateRuntimeState>());
  bare->manage(std::make_shared<desktop_diagnostics::DesktopDiagnosticsState>());
  auto unbuilt = bare->runtime().block_on(check_desktop_update(*bare));
  ASSERT_FALSE(unbuilt);
  EXPECT_EQ(unbuilt.error(), "the application record is not available");
  EXPECT_EQ(read_updater_status(*bare).outcome, DesktopUpdaterOutcome::CheckFailed);
}

// The check must look at the state twice, before the request and after the answer. Here another
// flow takes over in between, so the release found is not offered and its installOnQuit policy
// starts no download.
TEST_F(UpdateCheckTest, AFlowThatTakesTheLockMeanwhileWins) {
  host.offer("0.2.0", archive, {{"policy", "installOnQuit"}});
  // Replaces the manifest set up by the offer with the same one, sent 300 ms late. That delay is
  // the gap in which the other flow starts.
  host.server.serve(
      kManifestPath,
      {.body = host.manifest("0.2.0", host.sign(archive), {{"policy", "installOnQuit"}}).dump(),
       .delay_before_head = std::chrono::milliseconds(300)});
  // Available is not a busy phase, so the check passes its first look and sends the request.
  store(in_phase(P::Available));
  // The check blocks its thread until it is done, so it needs one of its own while the test acts.
  auto check = std::async(std::launch::async,
                          [&] { return app->runtime().block_on(check_desktop_update(*app)); });
  // Once the host has counted the request, the check is past its first look at the state, and the
  // delayed answer keeps it from the second.
  while (host.server.count(kManifestPath) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(begin_desktop_update(*app));  // an install from the page
  auto answer = check.get();
  ASSERT_TRUE(answer);
  // The answer describes the stored 0.3.0, not the 0.2.0 just found.
  EXPECT_EQ(*answer, (DesktopUpdateCheckResult{true, "0.3.0", "0.1.12", "old notes",
                                               DesktopUpdatePolicy::Prompt, false, "0.1.0"}));
  EXPECT_EQ(current_desktop_update_state(*app).phase, P::Checking);
  EXPECT_EQ(read_updater_status(*app).outcome, DesktopUpdaterOutcome::UpdateAvailable)
      << "recorded before the state was offered";
}

// A damaged lock must not pass for a busy flow, or no check would ever be made again. The request
// is sent and its outcome recorded, but nothing can be stored or pushed.
TEST_F(UpdateCheckTest, APoisonedStateLockStillChecksButOffersNothing) {
  host.offer("0.2.0", archive);
  // An exception that leaves the function run under the lock marks the state as poisoned, and it
  // is still passed on to the caller.
  EXPECT_THROW((void)runtime->state.with_lock(
                   [](DesktopUpdateState&) -> int { throw std::runtime_error("poison"); }),
               std::runtime_error);
  auto answer = run(check_desktop_update(*app));
  ASSERT_TRUE(answer);
  // The answer is built from the state, which cannot be read, so it reports no release although
  // one was found.
  EXPECT_EQ(*answer, DesktopUpdateCheckResult{.current_version = "0.1.12"});
  EXPECT_EQ(host.server.count(kManifestPath), 1u);
  EXPECT_EQ(read_updater_status(*app).outcome, DesktopUpdaterOutcome::UpdateAvailable);
  EXPECT_TRUE(pushes().empty());
}

TEST_F(UpdateCheckTest, TheFacilitysCommandsGoThroughTheUpdateLock) {
  host.offer("0.2.0", archive);
  for (P busy : {P::Checking, P::Downloading, P::ReadyToInstall, P::PendingRestart}) {
    store(in_phase(busy));
    // Both commands are refused with the same text. Unlike the app's own check, they do not answer
    // from the stored state while a flow is busy.
    for (auto* command : {&updater_check_command, &updater_download_and_install_command}) {
      const auto reply = run(command(*app));
      EXPECT_EQ(reply.kind, platform::InvokeReply::Kind::Error);
      EXPECT_EQ(reply.data, kUpdateBusyText) << phase_text(busy);
    }
  }
  EXPECT_EQ(host.server.requests().size(), 0u);

  // Back to idle, so the next command is let through to the host.
  store(DesktopUpdateState{});
  const auto checked = run(updater_check_command(*app));
  ASSERT_EQ(checked.kind, platform::InvokeReply::Kind::Json) << checked.data;
  EXPECT_EQ(checked.data, R"({"available":true,"version":"0.2.0","current_version":"0.1.12",)"
                          R"("notes":"Faster imports.","policy":"prompt","mandatory":false,)"
                          R"("minimum_supported_version":null})");
  EXPECT_EQ(current_desktop_update_state(*app).phase, P::Available);
  // The check left the state at Available, which is not busy, so this command passes the lock and
  // gets as far as looking for the install folder. The fixture registers no restart target, hence
  // the unknown path.
  const auto installed = run(updater_download_and_install_command(*app));
  EXPECT_EQ(installed.kind, platform::InvokeReply::Kind::Error);
  // It runs install now, which learns that this test app runs from no install folder before it
  // downloads anything.
  EXPECT_EQ(installed.data,
            "the running program's path is unknown, so updates cannot be installed");
  EXPECT_EQ(host.server.count(testing::kArchivePath), 0u);
}

}  // namespace
}  // namespace tavrin::updates
