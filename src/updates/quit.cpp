#include "desktop_diagnostics/kept_install_failure.hpp"
#include "desktop_diagnostics/notifications.hpp"
#include "updates/install_gate.hpp"
#include "updates/install_on_quit.hpp"
#include "updates/relaunch.hpp"
#include "updates/update_shell_links.hpp"
#include "updates/update_store.hpp"

namespace tavrin::updates {
namespace {

using Slot = std::shared_ptr<PendingDesktopUpdate>;

Slot take_parked(DesktopUpdateRuntimeState& runtime) {
  auto taken = runtime.pending.with_lock([](Slot& slot) { return std::exchange(slot, nullptr); });
  return taken ? *taken : nullptr;
}

void show_and_notify(platform::App& app, const std::string& title, const std::string& body) {
  show_main_window_for_updates(app);
  desktop_diagnostics::notify(app, title, body);
}

struct QuitInstall {
  support::Status status;
  bool lasting = false;  // it would fail the same way at every quit
};

QuitInstall install_parked(platform::App& app, const PendingDesktopUpdate& parked) {
  auto updater = make_update_facility(app);
  if (!updater) return {support::unexpected(updater.error())};
  auto installed = (*updater)->install(parked.release, parked.archive);
  if (installed) return {};
  const bool lasting =
      note_install_failure(app, **updater, parked.release, parked.archive, installed.error());
  return {std::move(installed), lasting};
}

void install_parked_and_relaunch(platform::App& app, DesktopUpdateRuntimeState& runtime,
                                 Slot parked) {
  auto state = current_desktop_update_state(app);
  state.phase = DesktopUpdatePhase::Installing;
  state.installing = true;
  replace_desktop_update_state(app, state, true);

  runtime.installing_at_quit.store(true);
  auto installed = install_parked(app, *parked);
  runtime.installing_at_quit.store(false);

  if (installed.status) {
    if (auto restarted =
            complete_desktop_update_and_restart(app, current_desktop_update_state(app));
        !restarted)
      show_and_notify(app, "Tavrin 自动重启失败", restarted.error());
    return;
  }
  const std::string error = installed.status.error();
  // A passing cause: the update stays parked, so the next quit tries again; one parked meanwhile
  // is dropped. A lasting one would fail at every quit and keep the program from ending.
  if (!installed.lasting)
    (void)runtime.pending.with_lock([&](Slot& slot) { slot = std::move(parked); });
  state = current_desktop_update_state(app);
  state.phase = DesktopUpdatePhase::Error;
  state.error_code = "install_failed";
  state.installing = false;
  replace_desktop_update_state(app, state, true);
  if (!installed.lasting) {
    show_and_notify(app, "Tavrin 自动更新安装失败", error);
    return;
  }
  // The program ends now, so the failure is kept for the next start's outcome record.
  if (auto kept = desktop_diagnostics::keep_install_failure_for_next_start(
          app, parked->release.version, error, support::system_clocks());
      !kept)
    log_update_failure("failed to keep the install failure for the next start: " + kept.error());
  desktop_diagnostics::notify(app, "Tavrin 自动更新安装失败", error);
  log_update_failure("version " + parked->release.version + " was not installed at quit: " + error);
  note_exit_requested(app);
  app.exit(0);
}

}  // namespace

void quit_desktop_app(platform::App& app) {
  auto runtime = app.state<DesktopUpdateRuntimeState>();
  if (runtime) {
    // A quit that arrives while the install at quit runs (a nested event loop of the install)
    // waits for that install's own outcome instead of ending the program mid-swap.
    if (runtime->installing_at_quit.load()) return;
    if (Slot parked = take_parked(*runtime)) {
      install_parked_and_relaunch(app, *runtime, std::move(parked));
      return;
    }
  }
  if (current_desktop_update_state(app).phase == DesktopUpdatePhase::PendingRestart) {
    if (auto restarted = restart_desktop_app(app); !restarted)
      show_and_notify(app, "Tavrin 自动重启失败", restarted.error());
    return;
  }
  note_exit_requested(app);
  app.exit(0);
}

}  // namespace tavrin::updates
