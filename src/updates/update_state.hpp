#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "support/semver.hpp"

namespace tavrin::updates {

struct UpdateRelease;

enum class DesktopUpdatePhase {
  Idle,
  Available,
  Checking,
  Downloading,
  Verifying,
  Installing,
  ReadyToInstall,
  PendingRestart,
  Error,
};

enum class DesktopUpdatePolicy { Prompt, InstallOnQuit, Mandatory };

const char* phase_text(DesktopUpdatePhase phase);
const char* policy_text(DesktopUpdatePolicy policy);
// "checking" to "pendingRestart": an update flow holds the update lock.
bool is_busy(DesktopUpdatePhase phase);

// The facts of a found release that the update states carry.
struct DesktopUpdateMetadata {
  std::optional<std::string> minimum_supported_version;
  std::optional<std::string> notes;
  bool mandatory = false;
  DesktopUpdatePolicy policy = DesktopUpdatePolicy::Prompt;

  // From the release's notes and the manifest's "policy", "minimumSupportedVersion" and
  // "mandatory", against the running version. Never fails.
  static DesktopUpdateMetadata from_update(const UpdateRelease& release,
                                           const support::SemVer& running_version);

  bool operator==(const DesktopUpdateMetadata&) const = default;
};

// The one record of where the program stands with updates. The default value is the idle state.
struct DesktopUpdateState {
  bool available = false;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::string> error_code;
  bool installing = false;
  bool mandatory = false;
  std::optional<std::string> minimum_supported_version;
  std::optional<std::string> notes;
  DesktopUpdatePhase phase = DesktopUpdatePhase::Idle;
  DesktopUpdatePolicy policy = DesktopUpdatePolicy::Prompt;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::string> version;

  bool operator==(const DesktopUpdateState&) const = default;
};

DesktopUpdateState desktop_update_state_with_metadata(DesktopUpdatePhase phase,
                                                      std::optional<std::string> version,
                                                      std::uint64_t downloaded_bytes,
                                                      std::optional<std::uint64_t> total_bytes,
                                                      const std::optional<std::string>& error_code,
                                                      const DesktopUpdateMetadata& metadata);

// The compact JSON form: eleven keys in a fixed order, no white space, UTF-8 unescaped.
std::string to_json(const DesktopUpdateState& state);

}  // namespace tavrin::updates
