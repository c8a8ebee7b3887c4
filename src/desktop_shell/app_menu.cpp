/*
 * Builds the application menu and, on the internal channel, adds tools for switching the
 * environment and opening the developer tools. The environment list, the item ids and the item
 * texts are matched by index alone, so all three must keep the order production, preview, test.
 * The check mark is set from the configured host when the submenu is built, and can later be moved
 * in the installed menu without rebuilding it.
 */
#include "desktop_shell/app_menu.hpp"

#include <vector>

#include "desktop_shell/channel.hpp"
#include "support/url.hpp"

namespace tavrin::desktop_shell {

using platform::MenuItem;

namespace {

std::string without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// Only the configured host is trimmed; the listed URLs are compared as they stand, letter case
// included. A listed URL that ended in a slash could therefore not match.
std::optional<std::size_t> configured_environment_index() {
  const std::string host = without_trailing_slashes(configured_host());
  const auto environments = internal_environments();
  for (std::size_t i = 0; i < environments.size(); ++i)
    if (environments[i].url == host) return i;
  return std::nullopt;
}

std::string environment_host_label(std::string_view url) {
  auto parsed = support::url::parse_url(url);
  if (!parsed || !parsed->host() || parsed->host()->empty()) return without_trailing_slashes(url);
  std::string label(*parsed->host());
  if (auto port = parsed->port()) label += ":" + std::to_string(*port);
  return label;
}

MenuItem build_internal_environment_submenu() {
  const auto environments = internal_environments();
  const auto marked = configured_environment_index();
  // The production and preview items name the host; the test item names the port too, if any.
  auto host_name = [](std::string_view url) {
    auto parsed = support::url::parse_url(url);
    return parsed && parsed->host() ? std::string(*parsed->host()) : without_trailing_slashes(url);
  };
  // Reads the entries 0 to 2 directly, so the environment list must hold at least three; the loop
  // below also needs it to hold no more than there are texts and ids.
  const std::array<std::string, 3> texts = {
      "线上（" + host_name(environments[0].url) + "）",
      "预发（" + host_name(environments[1].url) + "）",
      "测试（" + environment_host_label(environments[2].url) + "）",
  };
  std::vector<MenuItem> items;
  // An empty optional equals no index, so a configured host outside the list leaves the three
  // items unchecked.
  for (std::size_t i = 0; i < environments.size(); ++i)
    items.push_back(MenuItem::check(kEnvironmentMenuIds[i], texts[i], marked == i));
  return MenuItem::submenu(kInternalEnvironmentMenuId, "切换环境", std::move(items));
}

MenuItem developer_tools_item() {
  return MenuItem::action(kDeveloperToolsMenuId, "打开开发者工具（Console）", "CmdOrCtrl+Alt+I");
}

// The menu is completed before it is handed to the app, so the internal tools have to be added
// ahead of set_app_menu.
platform::Status build_app_menu(platform::App& app) {
  platform::Menu bar = platform::standard_menu_bar(app.config().product_name);
  if (is_internal_channel()) {
    bar.items.push_back(
        MenuItem::submenu(kInternalToolsMenuId, "内部工具",
                          {build_internal_environment_submenu(), developer_tools_item()}));
  }
  return app.set_app_menu(bar);
}

// Goes over the three items each time instead of only the new one, which clears the earlier mark.
// An index of 3 or more clears them all.
void mark_app_menu_environment(platform::App& app, std::size_t index) {
  if (!app.app_menu()) return;
  for (std::size_t i = 0; i < kEnvironmentMenuIds.size(); ++i) {
    // The ids lead from the top-level menu down to the item and must match the nesting used when
    // the menu was built.
    const std::string path[] = {kInternalToolsMenuId, kInternalEnvironmentMenuId,
                                kEnvironmentMenuIds[i]};
    (void)app.set_app_menu_checked(path, i == index);
  }
}

}  // namespace tavrin::desktop_shell
