/*
 * Derives the policy, notes and mandatory flag of an offered release from its manifest. Fields
 * that are absent or of the wrong JSON type are passed over and leave the defaults: a "prompt"
 * policy and not mandatory.
 */
#include "updates/release_facts.hpp"

#include "support/text.hpp"

namespace tavrin::updates {
namespace {

std::optional<std::string> trimmed(std::string_view text) {
  auto t = support::trim_white_space(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

DesktopUpdateMetadata release_facts(const OfferedRelease& release, const support::SemVer& running) {
  DesktopUpdateMetadata facts;
  if (release.notes) facts.notes = trimmed(*release.notes);
  const auto& m = release.manifest;
  std::string policy = "prompt";
  bool mandatory = false;
  if (m.is_object()) {
    if (auto it = m.find("policy"); it != m.end() && it->is_string())
      policy = it->get<std::string>();
    if (auto it = m.find("minimumSupportedVersion"); it != m.end() && it->is_string())
      facts.minimum_supported_version = trimmed(it->get_ref<const std::string&>());
    if (auto it = m.find("mandatory"); it != m.end() && it->is_boolean())
      mandatory = it->get<bool>();
  }
  bool below_minimum = false;
  if (facts.minimum_supported_version) {
    auto minimum = support::SemVer::parse(*facts.minimum_supported_version);
    // A minimum that does not parse counts as no limit, though its text is still reported. Running
    // 1.2.0 against a minimum of 1.3.0 makes the update mandatory; running 1.3.0 itself does not.
    below_minimum = minimum && running < *minimum;
  }
  facts.mandatory = mandatory || policy == "mandatory" || below_minimum;
  // Mandatory wins over "installOnQuit", and an unknown policy text falls back to Prompt.
  facts.policy = facts.mandatory             ? DesktopUpdatePolicy::Mandatory
                 : policy == "installOnQuit" ? DesktopUpdatePolicy::InstallOnQuit
                                             : DesktopUpdatePolicy::Prompt;
  return facts;
}

}  // namespace tavrin::updates
