#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "support/clock.hpp"
#include "support/guarded.hpp"

namespace tavrin::desktop_diagnostics {

enum class DesktopUpdaterOutcome {
  NotChecked,
  UpToDate,
  UpdateAvailable,
  CheckFailed,
  InstallFailed,
  InstalledPendingRestart,
};

const char* outcome_text(DesktopUpdaterOutcome outcome);

struct DesktopUpdaterStatus {
  std::optional<std::uint64_t> completed_at;  // whole Unix seconds
  std::optional<std::string> available_version;
  DesktopUpdaterOutcome outcome = DesktopUpdaterOutcome::NotChecked;
};

// The last updater outcome, in memory; a start may begin it from a kept install failure.
struct DesktopDiagnosticsState {
  support::Guarded<DesktopUpdaterStatus> status;
};

void record_updater_outcome(platform::App& app, DesktopUpdaterOutcome outcome,
                            std::optional<std::string> available_version);
// As above with an injected clock (tests).
void record_updater_outcome(platform::App& app, DesktopUpdaterOutcome outcome,
                            std::optional<std::string> available_version,
                            const support::Clock& clock);
// A copy of the record, taken even from a poisoned lock.
DesktopUpdaterStatus read_updater_status(platform::App& app);

}  // namespace tavrin::desktop_diagnostics
