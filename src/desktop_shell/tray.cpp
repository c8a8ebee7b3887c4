/*
 * Builds the tray menu for the current channel and hands it to the icon, once at creation and
 * again at each refresh. The menu is always built anew and replaced whole, so a change of host
 * shows only after a refresh.
 */
#include "desktop_shell/tray.hpp"

#include <cstdint>
#include <cstdio>

#include "desktop_shell/app_menu.hpp"
#include "desktop_shell/channel.hpp"

// The PNG as icons/tray-icon.png holds it (tray_icon.S).
extern "C" const std::uint8_t tavrin_tray_icon_png[];
extern "C" const std::uint8_t tavrin_tray_icon_png_end[];

namespace tavrin::desktop_shell {

using platform::MenuItem;

std::string_view tray_icon_png() {
  // The length is the distance between the two linked symbols. The view points at the program's
  // own data, so nothing is copied or freed.
  return {reinterpret_cast<const char*>(tavrin_tray_icon_png),
          static_cast<std::size_t>(tavrin_tray_icon_png_end - tavrin_tray_icon_png)};
}

platform::Menu build_tray_menu() {
  platform::Menu menu;
  menu.items.push_back(MenuItem::action("open", "打开 Tavrin"));
  menu.items.push_back(MenuItem::action("reload", "刷新"));
  if (is_internal_channel()) {
    menu.items.push_back(build_internal_environment_submenu());
    menu.items.push_back(developer_tools_item());
  }
  menu.items.push_back(MenuItem::action("check_update", "检查更新"));
  menu.items.push_back(MenuItem::action("quit", "退出"));
  return menu;
}

void build_tray(platform::App& app) {
  auto tray = app.create_tray({
      .id = kTrayId,
      .tooltip = kTrayTooltip,
      .icon_png = tray_icon_png(),
      .icon_is_template = true,
      .menu = build_tray_menu(),
      .menu_on_left_click = true,
  });
  if (!tray) std::fprintf(stderr, "[Tavrin Desktop] no tray icon: %s\n", tray.error().c_str());
}

void refresh_tray_menu(platform::App& app) {
  auto tray = app.tray(kTrayId);
  // The icon may never have been created, which build_tray has already reported.
  if (!tray) return;
  if (auto st = tray->set_menu(build_tray_menu()); !st)
    std::fprintf(stderr, "[Tavrin Desktop] failed to refresh tray menu: %s\n", st.error().c_str());
}

}  // namespace tavrin::desktop_shell
