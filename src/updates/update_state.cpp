/*
 * Builds update states from a phase and a release's facts, and turns them into the text that pages
 * receive. The phase decides the `available` and `installing` flags, so in a state built here they
 * agree with it. The busy and installing tests are ranges over the enumerators, which makes their
 * declared order part of the logic: a new phase has to be placed with both ranges in mind.
 */
#include "updates/update_state.hpp"

#include "support/json_writer.hpp"

namespace tavrin::updates {

const char* phase_text(DesktopUpdatePhase phase) {
  switch (phase) {
    case DesktopUpdatePhase::Idle:
      return "idle";
    case DesktopUpdatePhase::Available:
      return "available";
    case DesktopUpdatePhase::Checking:
      return "checking";
    case DesktopUpdatePhase::Downloading:
      return "downloading";
    case DesktopUpdatePhase::Verifying:
      return "verifying";
    case DesktopUpdatePhase::Installing:
      return "installing";
    case DesktopUpdatePhase::ReadyToInstall:
      return "readyToInstall";
    case DesktopUpdatePhase::PendingRestart:
      return "pendingRestart";
    case DesktopUpdatePhase::Error:
      return "error";
  }
  // Reached only by a value outside the enumerators. With no default case above, compilers can
  // warn when a new phase is left out.
  return "idle";
}

const char* policy_text(DesktopUpdatePolicy policy) {
  switch (policy) {
    case DesktopUpdatePolicy::Prompt:
      return "prompt";
    case DesktopUpdatePolicy::InstallOnQuit:
      return "installOnQuit";
    case DesktopUpdatePolicy::Mandatory:
      return "mandatory";
  }
  return "prompt";
}

// Available lies before the range and Error after it, so a new flow can begin from either, as from
// Idle.
bool is_busy(DesktopUpdatePhase phase) {
  return phase >= DesktopUpdatePhase::Checking && phase <= DesktopUpdatePhase::PendingRestart;
}

DesktopUpdateState desktop_update_state_with_metadata(DesktopUpdatePhase phase,
                                                      std::optional<std::string> version,
                                                      std::uint64_t downloaded_bytes,
                                                      std::optional<std::uint64_t> total_bytes,
                                                      const std::optional<std::string>& error_code,
                                                      const DesktopUpdateMetadata& metadata) {
  DesktopUpdateState state;
  // True for Error and Checking too, not only once a release has been found.
  state.available = phase != DesktopUpdatePhase::Idle;
  // This range ends earlier than the one in is_busy: ReadyToInstall and PendingRestart are busy,
  // yet `installing` is false for them.
  state.installing =
      phase >= DesktopUpdatePhase::Checking && phase <= DesktopUpdatePhase::Installing;
  state.phase = phase;
  state.version = std::move(version);
  state.downloaded_bytes = downloaded_bytes;
  state.total_bytes = total_bytes;
  state.error_code = error_code;
  state.mandatory = metadata.mandatory;
  state.policy = metadata.policy;
  state.minimum_supported_version = metadata.minimum_supported_version;
  state.notes = metadata.notes;
  return state;
}

namespace {
// An empty value becomes null rather than a missing key, so a reader finds the same keys in each
// state.
template <class T>
support::OrderedJson optional_json(const std::optional<T>& value) {
  return value ? support::OrderedJson(*value) : support::OrderedJson(nullptr);
}
}  // namespace

// OrderedJson keeps the order of insertion, so the order of these assignments is the order of the
// keys in the text.
std::string to_json(const DesktopUpdateState& state) {
  support::OrderedJson j;
  j["available"] = state.available;
  j["downloadedBytes"] = state.downloaded_bytes;
  j["errorCode"] = optional_json(state.error_code);
  j["installing"] = state.installing;
  j["mandatory"] = state.mandatory;
  j["minimumSupportedVersion"] = optional_json(state.minimum_supported_version);
  j["notes"] = optional_json(state.notes);
  j["phase"] = phase_text(state.phase);
  j["policy"] = policy_text(state.policy);
  j["totalBytes"] = optional_json(state.total_bytes);
  j["version"] = optional_json(state.version);
  return support::to_compact_json(j);
}

}  // namespace tavrin::updates
