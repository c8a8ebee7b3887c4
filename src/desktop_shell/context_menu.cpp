#include "desktop_shell/context_menu.hpp"

#include "desktop_shell/channel.hpp"
#include "desktop_shell/main_window.hpp"

namespace tavrin::desktop_shell {

using platform::MenuItem;

platform::Menu desktop_context_menu() {
  platform::Menu menu;
  if (is_internal_channel()) {
    menu.items.push_back(
        MenuItem::action("internal_open_devtools", "打开开发者工具（Console）", "CmdOrCtrl+Alt+I"));
  }
  menu.items.push_back(MenuItem::action("check_update", "检查更新"));
  menu.items.push_back(MenuItem::action("settings", "设置"));
  menu.items.push_back(MenuItem::action("about", "关于 Tavrin"));
  return menu;
}

platform::InvokeReply show_desktop_context_menu(platform::App& app, double x, double y) {
  auto window = app.window(kMainWindowLabel);
  if (!window) return platform::InvokeReply::json("null");
  if (auto shown = window->popup_menu(desktop_context_menu(), {x, y}); !shown)
    return platform::InvokeReply::error(shown.error());
  return platform::InvokeReply::json("null");
}

}  // namespace tavrin::desktop_shell
