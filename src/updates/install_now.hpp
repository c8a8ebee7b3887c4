#pragma once
// The page command behind the toolbar's update button: take the update lock, find the release,
// download it with progress, verify, install and relaunch, in one call.
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "support/expected.hpp"

namespace tavrin::updates {

struct DesktopUpdateInstallResult {
  bool success = false;
  std::optional<std::string> version;
  std::optional<std::string> message;
};

std::string to_json(const DesktopUpdateInstallResult& result);

// Runs the whole flow on the calling task thread; answers the result or the rejection's text.
support::Expected<DesktopUpdateInstallResult> install_desktop_update(platform::App& app);

}  // namespace tavrin::updates
