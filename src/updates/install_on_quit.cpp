/*
 * Prepares an update in the background and parks it in memory for the quit. The queueing function
 * checks that an install is possible, claims the state by proposing "downloading", and only then
 * starts the blocking task. That task downloads with progress, puts the archive into the runtime
 * state's pending slot, and announces the result by state and notification. Order matters: the
 * slot is filled before the ready state is shown, so the promise made to the user is backed by a
 * parked archive.
 */
#include "updates/install_on_quit.hpp"

#include "desktop_diagnostics/notifications.hpp"
#include "desktop_diagnostics/updater_outcome.hpp"
#include "updates/download_progress.hpp"
#include "updates/install_gate.hpp"
#include "updates/update_store.hpp"

namespace tavrin::updates {
namespace {

void run_background_download(platform::App& app, UpdateFacility* updater,
                             const UpdateRelease& release, const std::string& version,
                             const DesktopUpdateMetadata& facts) {
  auto cells = std::make_shared<DownloadCells>();
  auto state_of = [&](DesktopUpdatePhase phase, std::uint64_t downloaded,
                      std::optional<std::uint64_t> total, std::optional<std::string> error) {
    return desktop_update_state_with_metadata(phase, version, downloaded, total, error, facts);
  };
  auto runtime = app.state<DesktopUpdateRuntimeState>();
  // Starts as a failure, so a null updater skips the download and ends in the same
  // "download_failed" branch as a download that went wrong.
  support::Expected<ArchiveBytes> archive = support::unexpected(std::string());
  if (updater) {
    DownloadProgressReporter reporter(app, version, facts, cells);
    archive = updater->download(
        release, [&](std::uint64_t n, std::optional<std::uint64_t> l) { reporter.on_chunk(n, l); },
        [&] {
          replace_desktop_update_state(
              app,
              state_of(DesktopUpdatePhase::Verifying, cells->received.load(), cells->total(),
                       std::nullopt),
              true);
        },
        runtime ? runtime->exit_gate.token() : std::stop_token{});
  }
  if (!archive) {
    // The failure's own text is not shown: the next check retries.
    replace_desktop_update_state(app,
                                 state_of(DesktopUpdatePhase::Error, cells->received.load(),
                                          cells->total(), "download_failed"),
                                 true);
    desktop_diagnostics::notify(app, "Tavrin 自动更新下载失败",
                                "版本 " + version + " 暂未准备完成，稍后将自动重试。");
    return;
  }
  // The size is read before the archive is moved into the parked update, after which it could no
  // longer be relied on.
  const std::uint64_t length = archive->size();
  // Without an announced size the real length stands in: a 5,000-byte archive is then shown as
  // 5,000 of 5,000.
  const std::uint64_t total = cells->announced.load() > 0 ? cells->announced.load() : length;
  auto parked =
      std::make_shared<PendingDesktopUpdate>(PendingDesktopUpdate{release, std::move(*archive)});
  // Stays false when there is no runtime state or the locked call reports no success. The archive
  // is then not kept, and the state says so instead of promising an install.
  const bool stored =
      runtime && runtime->pending.with_lock([&](std::shared_ptr<PendingDesktopUpdate>& slot) {
        slot = std::move(parked);  // an update parked before is dropped
      });
  if (!stored) {
    replace_desktop_update_state(
        app, state_of(DesktopUpdatePhase::Error, length, total, "install_failed"), true);
    return;
  }
  replace_desktop_update_state(
      app, state_of(DesktopUpdatePhase::ReadyToInstall, length, total, std::nullopt), true);
  desktop_diagnostics::notify(app, "Tavrin 更新已准备",
                              "版本 " + version + " 将在退出 Tavrin 时自动安装。");
}

}  // namespace

void queue_desktop_update_for_install_on_quit(platform::App& app, UpdateRelease release,
                                              DesktopUpdateMetadata facts) {
  std::shared_ptr<UpdateFacility> updater;
  // A facility that cannot be made is not reported here: the pointer stays null, the possibility
  // check is skipped, and the background task publishes the failure.
  if (auto made = make_update_facility(app)) updater = std::move(*made);
  // An install that cannot work here is not downloaded, and no notification promises it.
  if (updater) {
    if (auto possible = install_possible(app, *updater, release); !possible) {
      const auto failed = desktop_update_state_with_metadata(
          DesktopUpdatePhase::Error, release.version, 0, std::nullopt, "install_failed", facts);
      // When another flow is active its state is left alone, and neither an outcome nor a log line
      // is written for this release.
      if (!replace_desktop_update_state_unless_active(app, failed)) return;
      desktop_diagnostics::record_updater_outcome(
          app, desktop_diagnostics::DesktopUpdaterOutcome::InstallFailed, release.version);
      log_update_failure("version " + release.version +
                         " is not downloaded for install on quit: " + possible.error());
      return;
    }
  }
  // Field for field the record the constructor builds for "downloading" with no counts.
  const auto proposed = desktop_update_state_with_metadata(
      DesktopUpdatePhase::Downloading, release.version, 0, std::nullopt, std::nullopt, facts);
  // This is the claim on the update flow as well as the first state: a refusal returns before the
  // task is spawned, so no second download starts beside an active one.
  if (!replace_desktop_update_state_unless_active(app, proposed)) return;
  // The task owns the facility, the release and the facts by move, because this function returns
  // at once. The app is held by reference and must outlive the task.
  app.runtime().spawn_blocking(
      [&app, updater = std::move(updater), release = std::move(release), facts = std::move(facts)] {
        run_background_download(app, updater.get(), release, release.version, facts);
      });
}

void note_exit_requested(platform::App& app) {
  if (auto runtime = app.state<DesktopUpdateRuntimeState>()) runtime->exit_gate.request();
}

}  // namespace tavrin::updates
