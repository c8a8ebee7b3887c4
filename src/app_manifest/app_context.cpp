#include "app_manifest/app_context.hpp"

#include <stdexcept>

#include "config/build_settings.hpp"

namespace tavrin::app_manifest {

std::string updater_endpoint_url() {
  return std::string("https://") + config::kUpdateHost + "/download/desktop/tavrin/latest.json";
}

std::string AppContext::updater_endpoint() const {
  return plugins.at("updater").at("endpoints").at(0).get<std::string>();
}

std::string AppContext::updater_pubkey() const {
  return plugins.at("updater").at("pubkey").get<std::string>();
}

AppContext build_app_context(FrontendAssets assets) {
  nlohmann::ordered_json updater;
  updater["endpoints"] = nlohmann::ordered_json::array({updater_endpoint_url()});
  updater["pubkey"] = config::kUpdaterPubkey;
  updater["windows"] = {{"installMode", "passive"}};
  nlohmann::ordered_json plugins;
  plugins["updater"] = std::move(updater);

  auto version = support::SemVer::parse("0.1.12");
  if (!version) throw std::logic_error("package version does not parse: " + version.error());

  return AppContext{
      .identity = {"Tavrin", "0.1.12", "cn.tavrin.desktop"},
      .security = {},
      .frontend_dist = "../desktop/shell",
      .bundle = {{"icons/icon.png", "icons/icon.icns", "icons/icon.ico"}, "", ""},
      .plugins = std::move(plugins),
      .package = {"Tavrin", std::move(*version), "QuenloTech", "Tavrin desktop shell",
                  "tavrin-desktop"},
      .default_window_icon = default_window_icon(),
      .assets = std::move(assets),
  };
}

}  // namespace tavrin::app_manifest
