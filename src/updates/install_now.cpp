/*
 * Runs one update from the lock to the restart as a coroutine, moving the blocking work to the
 * pool and publishing a state at each stage. After begin_desktop_update succeeds, failures up to
 * the relaunch step replace the state with an error before the answer is returned. Before a
 * release is known, that error state is made from the previous state; afterwards it is made from
 * the release's facts and the download cells. The cells are shared by the progress callback, the
 * finished callback and the final error, which uses them to tell a failed download from a failed
 * install.
 */
#include "updates/install_now.hpp"

#include "desktop_diagnostics/updater_outcome.hpp"
#include "updates/download_progress.hpp"
#include "updates/install_gate.hpp"
#include "updates/relaunch.hpp"
#include "updates/release_metadata.hpp"
#include "updates/update_facility.hpp"
#include "updates/update_store.hpp"

namespace tavrin::updates {
namespace {

using desktop_diagnostics::DesktopUpdaterOutcome;
using desktop_diagnostics::record_updater_outcome;
using support::unexpected;

// The error state of a failure before a release was found: the previous state's release facts.
DesktopUpdateState fallback_error_state(DesktopUpdateState previous) {
  // Only the fields set here change; whatever else the previous state held, such as facts of an
  // earlier release, stays visible beside the error.
  previous.phase = DesktopUpdatePhase::Error;
  previous.error_code = "install_failed";
  previous.installing = false;
  previous.downloaded_bytes = 0;
  previous.total_bytes.reset();
  return previous;
}

// Downloads, then installs unless the program was asked to exit meanwhile.
support::Status download_and_install(platform::App& app, UpdateFacility& updater,
                                     const UpdateRelease& release, const FacilityProgress& progress,
                                     const FacilityFinished& finished) {
  auto runtime = app.state<DesktopUpdateRuntimeState>();
  // Without a runtime state the token is a default one, on which a stop can never be requested, so
  // the download runs to its end.
  std::stop_token stop = runtime ? runtime->exit_gate.token() : std::stop_token{};
  auto archive = updater.download(release, progress, finished, stop);
  if (!archive) return unexpected(archive.error());
  // Asked again after the download, since an exit may be requested once the last bytes are in. The
  // install itself gets no stop token, so this is the last point at which an exit holds it back.
  if (stop.stop_requested())
    return unexpected(std::string("the program is quitting, so the update was not installed"));
  auto installed = updater.install(release, *archive);
  // Only install failures are noted; a failed download returned earlier and leaves the version
  // open to another try. The answer of the note is not needed, as the error is returned either
  // way.
  if (!installed) (void)note_install_failure(app, updater, release, *archive, installed.error());
  return installed;
}

}  // namespace

platform::Task<support::Expected<DesktopUpdateInstallResult>> install_desktop_update(
    platform::App& app) {
  using Answer = support::Expected<DesktopUpdateInstallResult>;
  // A refusal returns before fail_before_release exists, so it neither replaces the state nor
  // records an outcome; the state then belongs to the flow that is already running.
  auto begun = begin_desktop_update(app);
  if (!begun) co_return Answer(unexpected(begun.error()));
  const DesktopUpdateState previous = std::move(*begun);

  auto fail_before_release = [&](const std::string& error) {
    record_updater_outcome(app, DesktopUpdaterOutcome::InstallFailed, std::nullopt);
    replace_desktop_update_state(app, fallback_error_state(previous), true);
    return Answer(unexpected(error));
  };
  auto updater = make_update_facility(app);
  if (!updater) co_return fail_before_release(updater.error());
  // The reference points into the object `updater` owns. Both live in the coroutine's frame, so
  // they last across the co_await calls that use them on the pool.
  UpdateFacility& facility = **updater;
  auto found = co_await app.runtime().blocking([&facility] { return facility.check(); });
  if (!found) co_return fail_before_release(found.error());
  if (!*found) {
    record_updater_outcome(app, DesktopUpdaterOutcome::UpToDate, std::nullopt);
    // A default state clears the facts of any earlier release from the pages.
    replace_desktop_update_state(app, DesktopUpdateState{}, true);
    co_return Answer(DesktopUpdateInstallResult{false, std::nullopt, "当前已是最新版本。"});
  }

  const UpdateRelease release = std::move(**found);
  const std::string version = release.version;
  const DesktopUpdateMetadata facts =
      DesktopUpdateMetadata::from_update(release, running_version(app));
  // Reads the cells at the moment of the call, so each state carries the counts reached by then.
  auto state_of = [&](DesktopUpdatePhase phase, const DownloadCells& cells,
                      std::optional<std::string> error) {
    return desktop_update_state_with_metadata(phase, version, cells.received.load(), cells.total(),
                                              error, facts);
  };
  auto cells = std::make_shared<DownloadCells>();
  // Nothing is fetched for an install that cannot work here.
  if (auto possible = install_possible(app, facility, release); !possible) {
    record_updater_outcome(app, DesktopUpdaterOutcome::InstallFailed, version);
    replace_desktop_update_state(app, state_of(DesktopUpdatePhase::Error, *cells, "install_failed"),
                                 true);
    co_return Answer(unexpected(possible.error()));
  }
  // Pushed with zero bytes before the download starts, so the pages leave the checking stage
  // without waiting for a first chunk.
  replace_desktop_update_state(app, state_of(DesktopUpdatePhase::Downloading, *cells, std::nullopt),
                               true);

  DownloadProgressReporter reporter(app, version, facts, cells);
  const FacilityProgress progress = [&reporter](std::uint64_t n, std::optional<std::uint64_t> l) {
    reporter.on_chunk(n, l);
  };
  const FacilityFinished finished = [&] {
    // Set before the state is replaced; from here on a failure is reported as "install_failed"
    // instead of "download_failed".
    cells->finished.store(true);
    replace_desktop_update_state(
        app, state_of(DesktopUpdatePhase::Installing, *cells, std::nullopt), true);
  };

  auto installed = co_await app.runtime().blocking(
      [&] { return download_and_install(app, facility, release, progress, finished); });
  if (!installed) {
    record_updater_outcome(app, DesktopUpdaterOutcome::InstallFailed, version);
    replace_desktop_update_state(
        app,
        state_of(DesktopUpdatePhase::Error, *cells,
                 cells->finished.load() ? "install_failed" : "download_failed"),
        true);
    co_return Answer(unexpected(installed.error()));
  }
  // On failure only the error is returned here; unlike the branches above, this one sets no error
  // state itself.
  auto restarted = complete_desktop_update_and_restart(
      app, state_of(DesktopUpdatePhase::PendingRestart, *cells, std::nullopt));
  if (!restarted) co_return Answer(unexpected(restarted.error()));
  co_return Answer(DesktopUpdateInstallResult{true, version, "更新已安装，正在自动重启。"});
}

}  // namespace tavrin::updates
