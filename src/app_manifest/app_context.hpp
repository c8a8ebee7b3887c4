#pragma once
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_manifest/access_table.hpp"
#include "app_manifest/frontend_assets.hpp"
#include "app_manifest/open_url_allow_list.hpp"
#include "app_manifest/permissions.hpp"
#include "app_manifest/window_icon.hpp"
#include "support/semver.hpp"

namespace tavrin::app_manifest {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

// Every web-view security setting is off or empty; they are kept so the record states them.
struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool dangerous_disable_csp_modification = false;
  bool freeze_prototype = false;
  bool isolation = false;
  bool asset_protocol = false;
  std::vector<std::string> asset_scope;
  std::map<std::string, std::string> headers;
};

struct BundleSettings {
  std::vector<std::string> icons;
  std::string copyright;
  std::string publisher;
};

struct PackageInfo {
  std::string name;
  support::SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The application record, built once on the start-up thread and read-only afterwards.
struct AppContext {
  Identity identity;
  SecuritySettings security;
  std::string frontend_dist;
  BundleSettings bundle;
  nlohmann::ordered_json plugins;  // facility name -> settings; only "updater"
  PackageInfo package;
  WindowIconData default_window_icon;
  FrontendAssets assets;
  PermissionManifest app_acl;  // the program's own manifest, under kAppAclKey
  OpenUrlAllowList open_url_allow_list;
  CommandAccessTable access_table;

  std::string version_text() const { return package.version.to_string(); }
  std::string updater_endpoint() const;
  std::string updater_pubkey() const;
};

AppContext build_app_context(FrontendAssets assets);

// The hosts of the build, as the access table and the open-URL allow-list name them.
AccessHosts build_access_hosts();
AllowListHosts build_allow_list_hosts();

// The update manifest's one endpoint, on the update host of the build.
std::string updater_endpoint_url();

}  // namespace tavrin::app_manifest
