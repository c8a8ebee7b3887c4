#pragma once
// Install now: the flow behind the toolbar's update button.
#include "platform/app.hpp"
#include "platform/task.hpp"
#include "support/expected.hpp"
#include "updates/release_metadata.hpp"

namespace tavrin::updates {

// Takes the update lock, finds the release, downloads, verifies and installs it and relaunches.
// A refusal by the update lock is its text.
platform::Task<support::Expected<DesktopUpdateInstallResult>> install_desktop_update(
    platform::App& app);

}  // namespace tavrin::updates
