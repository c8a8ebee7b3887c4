/*
 * Starts a replacement process that waits for this one to end, then asks the application to exit.
 * Completing an update stores the pending-restart state first and then goes through the guarded
 * restart, which lets one relaunch run at a time. A failed start keeps the program running, frees
 * the guard for another try and is noted in the update state.
 */
#include "updates/relaunch.hpp"

#include "desktop_diagnostics/updater_outcome.hpp"
#include "platform/process_spawn.hpp"
#include "updates/update_store.hpp"

namespace tavrin::updates {

std::vector<std::string> restart_command(pid_t pid, const std::string& target,
                                         std::vector<std::string> args) {
  std::vector<std::string> argv{"/bin/sh",
                                "-c",
                                std::string(kRestartScript),
                                std::string(kRestartScriptName),
                                std::to_string(static_cast<std::uint32_t>(pid)),
                                target};
  for (auto& arg : args) argv.push_back(std::move(arg));
  return argv;
}

support::Status restart_desktop_process(platform::App& app) {
  auto target = app.state<DesktopRestartTarget>();
  if (!target || !target->path)
    return support::unexpected(std::string("无法确定更新后的 Tavrin 启动路径。"));
  const auto& process = app.process();
  std::vector<std::string> args;
  // The first argument is the old program path, which the target replaces; an empty argument list
  // would make begin() + 1 invalid, hence the size check.
  if (process.args.size() > 1) args.assign(process.args.begin() + 1, process.args.end());
  const auto argv = restart_command(process.pid, *target->path, std::move(args));

  auto start = [&]() -> support::Status {
    if (auto starter = app.state<RelaunchStarter>()) return starter->start(argv);
    return platform::spawn_detached(
        argv, {std::begin(kRelaunchDroppedEnvironment), std::end(kRelaunchDroppedEnvironment)});
  };
  auto runtime = app.state<DesktopUpdateRuntimeState>();
  auto started = runtime ? runtime->exit_gate.start_exiting(start) : start();
  if (!started) return started;
  // The exit is requested only after the child has started, because a failed start must leave the
  // user with a running program.
  app.exit(0);
  return {};
}

support::Status restart_desktop_app(platform::App& app) {
  auto runtime = app.state<DesktopUpdateRuntimeState>();
  if (!runtime) return restart_desktop_process(app);
  bool expected = false;
  // Swaps false for true in one step, so of two simultaneous callers one goes on and the other
  // returns success. After a successful start the flag stays set.
  if (!runtime->relaunching.compare_exchange_strong(expected, true)) return {};
  auto started = restart_desktop_process(app);
  if (started) return {};
  runtime->relaunching.store(false);
  auto state = current_desktop_update_state(app);
  if (state.phase == DesktopUpdatePhase::PendingRestart) {
    state.error_code = "restart_failed";
    replace_desktop_update_state(app, state, true);
  }
  return started;
}

support::Status complete_desktop_update_and_restart(platform::App& app, DesktopUpdateState state) {
  desktop_diagnostics::record_updater_outcome(
      app, desktop_diagnostics::DesktopUpdaterOutcome::InstalledPendingRestart, state.version);
  state.phase = DesktopUpdatePhase::PendingRestart;
  state.installing = false;
  state.error_code.reset();
  // The phase is stored before the restart, since restart_desktop_app records "restart_failed"
  // only when it finds PendingRestart.
  replace_desktop_update_state(app, state, true);
  return restart_desktop_app(app);
}

}  // namespace tavrin::updates
