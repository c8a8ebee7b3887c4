/*
 * Turns a found release into update metadata and builds the answers of the check and install
 * commands as compact JSON. Manifest values are read leniently: a missing key or a wrong type
 * leaves the default in place. The check answer is assembled from the stored update state, not
 * from a release, so it reflects whatever was last stored there.
 */
#include "updates/release_metadata.hpp"

#include "app_manifest/app_context.hpp"
#include "support/json_writer.hpp"
#include "support/text.hpp"
#include "updates/update_store.hpp"
#include "updates/updater.hpp"

namespace tavrin::updates {
namespace {

// Text of nothing but white space counts as absent, so it reaches the JSON as null and not as an
// empty string.
std::optional<std::string> trimmed_or_none(std::string_view text) {
  const auto trimmed = support::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The pointer refers into `manifest` and is valid only while that object lives unchanged; null
// stands for a missing key or a manifest that is not an object.
const nlohmann::json* top_level(const nlohmann::json& manifest, const char* key) {
  if (!manifest.is_object()) return nullptr;
  const auto it = manifest.find(key);
  return it == manifest.end() ? nullptr : &*it;
}

// Writes an empty optional as an explicit null, so the key is present in every answer.
template <class T>
support::OrderedJson optional_json(const std::optional<T>& value) {
  return value ? support::OrderedJson(*value) : support::OrderedJson(nullptr);
}

}  // namespace

DesktopUpdateMetadata DesktopUpdateMetadata::from_update(const UpdateRelease& release,
                                                         const support::SemVer& running_version) {
  DesktopUpdateMetadata meta;
  if (release.notes) meta.notes = trimmed_or_none(*release.notes);

  std::string policy = "prompt";
  if (const auto* p = top_level(release.manifest, "policy"); p && p->is_string())
    policy = p->get<std::string>();

  if (const auto* m = top_level(release.manifest, "minimumSupportedVersion"); m && m->is_string())
    meta.minimum_supported_version = trimmed_or_none(m->get_ref<const std::string&>());

  bool below_minimum = false;
  if (meta.minimum_supported_version) {
    auto minimum = support::SemVer::parse(*meta.minimum_supported_version);
    // The comparison is strict, so a running version equal to the minimum is still supported. An
    // unparsable minimum forces nothing.
    below_minimum = minimum && running_version < *minimum;
  }
  const auto* flag = top_level(release.manifest, "mandatory");
  // Any one of three causes is enough: the boolean flag, the policy text, or a running version
  // below the minimum. A "mandatory" of false therefore does not cancel the other two.
  meta.mandatory =
      (flag && flag->is_boolean() && flag->get<bool>()) || policy == "mandatory" || below_minimum;
  if (meta.mandatory) {
    meta.policy = DesktopUpdatePolicy::Mandatory;
  } else if (policy == "installOnQuit") {
    meta.policy = DesktopUpdatePolicy::InstallOnQuit;
  } else {
    meta.policy = DesktopUpdatePolicy::Prompt;
  }
  return meta;
}

std::string to_json(const DesktopUpdateCheckResult& r) {
  // The ordered JSON type keeps insertion order, so the order of these assignments is the order of
  // the output keys.
  support::OrderedJson j;
  j["available"] = r.available;
  j["version"] = optional_json(r.version);
  j["current_version"] = r.current_version;
  j["notes"] = optional_json(r.notes);
  j["policy"] = policy_text(r.policy);
  j["mandatory"] = r.mandatory;
  j["minimum_supported_version"] = optional_json(r.minimum_supported_version);
  return support::to_compact_json(j);
}

std::string to_json(const DesktopUpdateInstallResult& r) {
  support::OrderedJson j;
  j["success"] = r.success;
  j["version"] = optional_json(r.version);
  j["message"] = optional_json(r.message);
  return support::to_compact_json(j);
}

support::SemVer running_version(platform::App& app) {
  if (auto context = app.state<app_manifest::AppContext>()) return context->package.version;
  return {};
}

DesktopUpdateCheckResult current_desktop_update_check_result(platform::App& app) {
  const DesktopUpdateState state = current_desktop_update_state(app);
  return DesktopUpdateCheckResult{
      .available = state.available,
      .version = state.version,
      .current_version = running_version(app).to_string(),
      .notes = state.notes,
      .policy = state.policy,
      .mandatory = state.mandatory,
      .minimum_supported_version = state.minimum_supported_version,
  };
}

}  // namespace tavrin::updates
