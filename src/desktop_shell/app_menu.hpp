#pragma once
// The application menu and the internal environment submenu that every menu of the internal
// build holds.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/menu.hpp"

namespace tavrin::desktop_shell {

inline constexpr const char* kInternalToolsMenuId = "internal_tools";
inline constexpr const char* kInternalEnvironmentMenuId = "internal_environment";
inline constexpr const char* kDeveloperToolsMenuId = "internal_open_devtools";
// The environment items, by environment index (production, preview, test).
inline constexpr std::array<const char*, 3> kEnvironmentMenuIds = {
    "internal_environment_production", "internal_environment_preview", "internal_environment_test"};

// The environment whose URL is the configured host (without its trailing slashes), if any.
std::optional<std::size_t> configured_environment_index();
// "host" or "host:port" of a URL; the URL without trailing slashes when it has no host.
std::string environment_host_label(std::string_view url);

// The submenu with its three check items, the configured host's marked.
platform::MenuItem build_internal_environment_submenu();
platform::MenuItem developer_tools_item();

// Sets the standard menu bar, with the internal tools at the end on the internal channel.
platform::Status build_app_menu(platform::App& app);
// Marks the environment `index` in the application menu and clears the others; a menu or item
// that is not there is skipped.
void mark_app_menu_environment(platform::App& app, std::size_t index);

}  // namespace tavrin::desktop_shell
