#pragma once
// The update check: the page command and the update monitor's background check.
#include <string>

#include "platform/app.hpp"
#include "platform/task.hpp"
#include "support/expected.hpp"
#include "updates/release_metadata.hpp"

namespace tavrin::updates {

// Asks the update host for a newer release (unless an update flow holds the update lock),
// records the outcome, offers the resulting state and, for a release to install on quit, starts
// its download. The error is the updater facility's text. The request runs on the blocking pool
// while the task waits.
platform::Task<support::Expected<DesktopUpdateCheckResult>> check_desktop_update(
    platform::App& app);

// The monitor's check: true when the check answered a result, false for an error.
platform::Task<bool> check_for_updates(platform::App& app);

}  // namespace tavrin::updates
