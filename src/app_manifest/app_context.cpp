/*
 * Assembles the application record from the build's settings and the given front-end assets. The
 * updater settings are stored as JSON, and the record's accessors read them back from there. The
 * permission manifest and the open-URL allow-list are made first, because the access table is
 * derived from both before they move into the record.
 */
#include "app_manifest/app_context.hpp"

#include <stdexcept>

#include "config/build_settings.hpp"

namespace tavrin::app_manifest {

std::string updater_endpoint_url() {
  return std::string("https://") + config::kUpdateHost + "/download/desktop/tavrin/latest.json";
}

// `at` throws when a level is missing, so this relies on the record having been filled as in
// `build_app_context`.
std::string AppContext::updater_endpoint() const {
  return plugins.at("updater").at("endpoints").at(0).get<std::string>();
}

std::string AppContext::updater_pubkey() const {
  return plugins.at("updater").at("pubkey").get<std::string>();
}

AccessHosts build_access_hosts() {
  return {config::kProductionHost, config::kCorporateHost, config::kInternalTestHost};
}

AllowListHosts build_allow_list_hosts() {
  // The outside hosts start empty and are appended in their configured order.
  AllowListHosts hosts{config::kProductionHost, config::kCorporateHost, {}};
  for (auto host : config::kTrustedOutsideHosts) hosts.outside.emplace_back(host);
  return hosts;
}

AppContext build_app_context(FrontendAssets assets) {
  nlohmann::ordered_json updater;
  updater["endpoints"] = nlohmann::ordered_json::array({updater_endpoint_url()});
  updater["pubkey"] = config::kUpdaterPubkey;
  updater["windows"] = {{"installMode", "passive"}};
  nlohmann::ordered_json plugins;
  plugins["updater"] = std::move(updater);

  // The version is parsed before the record exists, so a malformed one stops start-up with an
  // exception.
  auto version = support::SemVer::parse(config::kPackageVersion);
  if (!version) throw std::logic_error("package version does not parse: " + version.error());

  auto manifest = program_permission_manifest();
  auto allow_list = build_open_url_allow_list(build_allow_list_hosts());
  // The table copies the command names and URL patterns it needs, so moving the manifest and
  // allow-list afterwards does not disturb it.
  auto access = CommandAccessTable::build(manifest, build_access_hosts(), allow_list);

  return AppContext{
      .identity = {"Tavrin", config::kPackageVersion, "cn.tavrin.desktop"},
      .security = {},
      .frontend_dist = "../desktop/shell",
      .bundle = {{"icons/icon.png", "icons/icon.icns", "icons/icon.ico"}, "", ""},
      .plugins = std::move(plugins),
      .package = {"Tavrin", std::move(*version), "QuenloTech", "Tavrin desktop shell",
                  "tavrin-desktop"},
      .default_window_icon = default_window_icon(),
      .assets = std::move(assets),
      .app_acl = std::move(manifest),
      .open_url_allow_list = std::move(allow_list),
      .access_table = std::move(access),
  };
}

}  // namespace tavrin::app_manifest
