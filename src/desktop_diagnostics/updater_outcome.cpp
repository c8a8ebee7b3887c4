/*
 * Keeps the result of the latest updater step in app state, for other code to read as one
 * snapshot. Writers replace the whole record under its lock and readers copy it under the same
 * lock, so time, version and outcome belong together. The state must be registered with the app
 * first: until then a record is dropped and a read answers the default.
 */
#include "desktop_diagnostics/updater_outcome.hpp"

namespace tavrin::desktop_diagnostics {

// The returned texts are literals and need no freeing. The switch has no default case, so
// compilers that warn about unhandled enumerators can point here when one is added.
const char* outcome_text(DesktopUpdaterOutcome outcome) {
  switch (outcome) {
    case DesktopUpdaterOutcome::NotChecked:
      return "not_checked";
    case DesktopUpdaterOutcome::UpToDate:
      return "up_to_date";
    case DesktopUpdaterOutcome::UpdateAvailable:
      return "update_available";
    case DesktopUpdaterOutcome::CheckFailed:
      return "check_failed";
    case DesktopUpdaterOutcome::InstallFailed:
      return "install_failed";
    case DesktopUpdaterOutcome::InstalledPendingRestart:
      return "installed_pending_restart";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "not_checked";
}

void record_updater_outcome(platform::App& app, DesktopUpdaterOutcome outcome,
                            std::optional<std::string> available_version,
                            const support::Clock& clock) {
  auto state = app.state<DesktopDiagnosticsState>();
  if (!state) return;
  // Before 1970 the completion time is 0; the clock is read before the lock is taken.
  const std::uint64_t completed_at = support::unix_seconds_or_zero(clock);
  state->status.with_lock_even_if_poisoned([&](DesktopUpdaterStatus& status) {
    // All three fields are replaced each time, so an outcome recorded without a version clears the
    // version of the one before.
    status.completed_at = completed_at;
    status.available_version = std::move(available_version);
    status.outcome = outcome;
  });
}

// The temporary clock lives until the call returns, which is long enough because the other
// overload reads it and keeps no reference.
void record_updater_outcome(platform::App& app, DesktopUpdaterOutcome outcome,
                            std::optional<std::string> available_version) {
  record_updater_outcome(app, outcome, std::move(available_version), support::SystemClock{});
}

DesktopUpdaterStatus read_updater_status(platform::App& app) {
  auto state = app.state<DesktopDiagnosticsState>();
  // The default has no completion time and the outcome NotChecked, the same as a registered record
  // that was never written.
  if (!state) return {};
  return state->status.with_lock_even_if_poisoned(
      [](DesktopUpdaterStatus& status) { return status; });
}

}  // namespace tavrin::desktop_diagnostics
