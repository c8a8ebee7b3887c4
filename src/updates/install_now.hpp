#pragma once
// The page command behind the toolbar's update button: take the update lock, find the release,
// download it with progress, verify, install and relaunch, in one call.
#include "platform/app.hpp"
#include "platform/task.hpp"
#include "support/expected.hpp"
#include "updates/release_metadata.hpp"

namespace tavrin::updates {

// Takes the update lock, finds the release, downloads, verifies and installs it and relaunches.
// The network and the install wait on the blocking pool. Answers the result, or the error's text
// (a refusal by the update lock is its own text).
platform::Task<support::Expected<DesktopUpdateInstallResult>> install_desktop_update(
    platform::App& app);

}  // namespace tavrin::updates
