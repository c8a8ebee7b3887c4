// Update manifests as an update host answers them, then the release facts made from what reads.
// The reader must keep its size and depth limits, a manifest that reads must hold an exact
// version and an https download, and the facts must be consistent with the manifest whatever
// its lenient fields hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzzing.hpp"
#include "updates/release_metadata.hpp"
#include "updates/update_manifest.hpp"
#include "updates/update_state.hpp"
#include "updates/updater.hpp"

namespace updates = tavrin::updates;
using tavrin::fuzzing::require;

namespace {

// Containers nest one level each; the reader allows 32 below the manifest's own object.
constexpr int kDeepest = 33;

int depth_of(const nlohmann::json& value) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  for (const auto& child : value) deepest = std::max(deepest, depth_of(child));
  return deepest + 1;
}

bool trimmed_and_filled(const std::string& text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  return !text.empty() && space.find(text.front()) == std::string_view::npos &&
         space.find(text.back()) == std::string_view::npos;
}

const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

void check_facts(const updates::UpdateManifest& manifest, const tavrin::support::SemVer& running) {
  updates::UpdateRelease release;
  release.version = manifest.version;
  release.notes = manifest.notes;
  release.pub_date = manifest.pub_date;
  release.manifest = manifest.raw;
  if (manifest.download) release.download = *manifest.download;
  const auto facts = updates::DesktopUpdateMetadata::from_update(release, running);

  require(facts.mandatory == (facts.policy == updates::DesktopUpdatePolicy::Mandatory),
          "a mandatory release has the mandatory policy and only it");
  const auto* policy = member(manifest.raw, "policy");
  if (policy && *policy == "mandatory") require(facts.mandatory, "policy mandatory is kept");
  const auto* flag = member(manifest.raw, "mandatory");
  if (flag && *flag == true) require(facts.mandatory, "mandatory true is kept");
  if (facts.policy == updates::DesktopUpdatePolicy::InstallOnQuit)
    require(policy && *policy == "installOnQuit", "install on quit only when asked for");
  if (facts.notes) require(trimmed_and_filled(*facts.notes), "notes are trimmed, never blank");
  if (facts.minimum_supported_version) {
    require(trimmed_and_filled(*facts.minimum_supported_version),
            "the minimum version is trimmed, never blank");
    const auto minimum = tavrin::support::SemVer::parse(*facts.minimum_supported_version);
    if (minimum && running < *minimum) require(facts.mandatory, "below the minimum is mandatory");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tavrin::fuzzing::text_of(data, size);
  const auto manifest = updates::read_update_manifest(text);

  // Any JSON deeper than the limit is refused, whatever else it holds.
  const auto plain = nlohmann::json::parse(text, nullptr, false);
  if (!plain.is_discarded() && depth_of(plain) > kDeepest)
    require(!manifest, "a manifest nested beyond the limit is refused");
  if (!manifest) return 0;

  require(!plain.is_discarded() && plain.is_object() && manifest->raw == plain,
          "the manifest's JSON is the answer's");
  require(depth_of(manifest->raw) <= kDeepest, "the manifest keeps the depth limit");
  require(manifest->semver.to_string() == manifest->version, "the version is exact");
  require(manifest->raw["version"] == manifest->version, "the version is the manifest's");
  if (manifest->download) {
    require(manifest->download->url.starts_with("https://"), "the download is https");
    const auto again = updates::minisign::read_signature(manifest->download->signature_text);
    require(again && again->trusted_comment == manifest->download->signature.trusted_comment &&
                again->signature == manifest->download->signature.signature,
            "the signature text reads to the signature");
  }

  // The same bytes padded past the size limit are refused.
  std::string padded(text);
  padded.resize(updates::kManifestByteLimit + 1, ' ');
  require(!updates::read_update_manifest(padded), "a manifest beyond 1 MiB is refused");

  for (const char* running : {"0.0.1", "0.1.12", "1.0.0-rc.1", "99.0.0"})
    check_facts(*manifest, *tavrin::support::SemVer::parse(running));
  return 0;
}
