#pragma once
// The page command behind the toolbar's update button: take the update lock, find the release,
// download it with progress, verify, install and relaunch, in one call.
#include "platform/app.hpp"
#include "support/expected.hpp"
#include "updates/release_metadata.hpp"

namespace tavrin::updates {

// Runs the whole flow on the calling task thread; answers the result or the rejection's text.
support::Expected<DesktopUpdateInstallResult> install_desktop_update(platform::App& app);

}  // namespace tavrin::updates
