#pragma once
// The tray icon and its menu: bring the window back, reload, check for updates, quit.
#include <string_view>

#include "platform/app.hpp"
#include "platform/menu.hpp"

namespace tavrin::desktop_shell {

inline constexpr const char* kTrayId = "tavrin-tray";
inline constexpr const char* kTrayTooltip = "Tavrin 塔文";

// The built-in 44 x 44 black-on-transparent PNG of the product's mark.
std::string_view tray_icon_png();

// A fresh menu for the configured host: on the internal channel with the environment submenu.
platform::Menu build_tray_menu();
// Creates the tray icon. Reading papers does not need it: where it cannot be made (no room or no
// write access in the runtime folder, say), the program goes on without one and says why on
// standard error.
void build_tray(platform::App& app);
// Gives the tray icon a fresh menu, so that its marks follow the configured host; failures are
// written to standard error. Without a tray icon it does nothing.
void refresh_tray_menu(platform::App& app);

}  // namespace tavrin::desktop_shell
