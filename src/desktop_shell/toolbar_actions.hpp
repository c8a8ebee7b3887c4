#pragma once
// The page command desktop_toolbar_action: what the toolbar, the bridge's settings menu and the
// settings page ask of the main window, the content page and the settings window.
#include <optional>
#include <string>

#include "platform/app.hpp"

namespace tavrin::desktop_shell {

struct DesktopToolbarActionArgs {
  std::string action;  // compared exactly
  std::optional<double> x;
  std::optional<double> y;
  std::optional<std::string> window_label;
};

// Main thread. Null, or an error text.
platform::InvokeReply desktop_toolbar_action(platform::App& app,
                                             const DesktopToolbarActionArgs& args);

// The scripts evaluated in main-content.
std::string sidebar_toggle_script();
std::string settings_menu_event_script(std::optional<double> x, std::optional<double> y);

}  // namespace tavrin::desktop_shell
