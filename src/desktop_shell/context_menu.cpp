/*
 * Builds the context menu and pops it up on a window found by its label. On the internal channel
 * two extra entries come ahead of the three fixed ones.
 */
#include "desktop_shell/context_menu.hpp"

#include "desktop_shell/app_menu.hpp"
#include "desktop_shell/channel.hpp"

namespace tavrin::desktop_shell {

using platform::MenuItem;

platform::Menu desktop_context_menu() {
  platform::Menu menu;
  if (is_internal_channel()) {
    menu.items.push_back(build_internal_environment_submenu());
    menu.items.push_back(developer_tools_item());
  }
  menu.items.push_back(MenuItem::action("check_update", "检查更新"));
  menu.items.push_back(MenuItem::action("settings", "设置"));
  menu.items.push_back(MenuItem::action("about", "关于 Tavrin"));
  return menu;
}

platform::InvokeReply show_desktop_context_menu(platform::App& app, const std::string& window_label,
                                                double x, double y) {
  auto window = app.window(window_label);
  if (!window) return platform::InvokeReply::json("null");
  // The menu is built only once the window is known to exist. A successful popup gives the same
  // null answer as a missing window, so the page cannot tell the two apart.
  if (auto shown = window->popup_menu(desktop_context_menu(), {x, y}); !shown)
    return platform::InvokeReply::error(shown.error());
  return platform::InvokeReply::json("null");
}

}  // namespace tavrin::desktop_shell
