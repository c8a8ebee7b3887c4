#pragma once
// The release facts of a found release, and the answers of the check and install commands.
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "support/semver.hpp"
#include "updates/update_state.hpp"

namespace tavrin::updates {

// The answer of an update check. Its JSON keys are lower_snake_case, unlike the other records.
struct DesktopUpdateCheckResult {
  bool available = false;
  std::optional<std::string> version;
  std::string current_version;
  std::optional<std::string> notes;
  DesktopUpdatePolicy policy = DesktopUpdatePolicy::Prompt;
  bool mandatory = false;
  std::optional<std::string> minimum_supported_version;

  bool operator==(const DesktopUpdateCheckResult&) const = default;
};

// The answer of an install started from the page.
struct DesktopUpdateInstallResult {
  bool success = false;
  std::optional<std::string> version;
  std::optional<std::string> message;

  bool operator==(const DesktopUpdateInstallResult&) const = default;
};

// Compact JSON, keys in the order of the fields above.
std::string to_json(const DesktopUpdateCheckResult& result);
std::string to_json(const DesktopUpdateInstallResult& result);

// The package version of the application record; 0.0.0 when no record is registered.
support::SemVer running_version(platform::App& app);

// The check's answer from the current update state (the state's phase, byte counts and error
// code are not part of it) and the running version.
DesktopUpdateCheckResult current_desktop_update_check_result(platform::App& app);

}  // namespace tavrin::updates
