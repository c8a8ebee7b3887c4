#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"

namespace tavrin::desktop_diagnostics {

// The program that shows the notification settings of the desktop named by XDG_CURRENT_DESKTOP
// (a ":"-separated list, first match wins); nothing for a desktop we do not know.
std::optional<std::vector<std::string>> notification_settings_command(
    std::string_view current_desktop);

// Opens the desktop's notification settings; answers the opener's error text.
platform::Status open_notification_settings_page(platform::App& app);

}  // namespace tavrin::desktop_diagnostics
