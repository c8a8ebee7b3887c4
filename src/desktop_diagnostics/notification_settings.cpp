/*
 * Maps the desktop named in the environment to the program that shows its notification settings,
 * and starts that program. The opener reads XDG_CURRENT_DESKTOP through the registered system
 * services, asks the lookup for an argument vector and passes it to the launcher. An unset
 * variable and an unknown desktop end in the same error, whose text holds the value that was read.
 */
#include "desktop_diagnostics/notification_settings.hpp"

#include "desktop_diagnostics/shell_links.hpp"
#include "support/text.hpp"

namespace tavrin::desktop_diagnostics {

std::optional<std::vector<std::string>> notification_settings_command(
    std::string_view current_desktop) {
  struct Entry {
    std::string_view desktop;  // as XDG_CURRENT_DESKTOP names it, compared without case
    std::vector<std::string> argv;
  };
  // Names are compared whole, so an entry matches one complete list element and not a part of it.
  // The table is built on the first call and kept.
  static const std::vector<Entry> table = {
      {"GNOME", {"gnome-control-center", "notifications"}},
      {"Unity", {"gnome-control-center", "notifications"}},
      {"ubuntu", {"gnome-control-center", "notifications"}},
      {"KDE", {"systemsettings", "kcm_notifications"}},
      {"XFCE", {"xfce4-notifyd-config"}},
      {"X-Cinnamon", {"cinnamon-settings", "notifications"}},
      {"MATE", {"mate-notification-properties"}},
      {"LXQt", {"lxqt-config-notificationd"}},
      {"Budgie", {"gnome-control-center", "notifications"}},
  };
  // The order of the desktop's list decides, not that of the table: "Foo:KDE:GNOME" fails on
  // "Foo", then answers the KDE command without looking at "GNOME".
  std::string_view rest = current_desktop;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view name = rest.substr(0, colon);
    for (const auto& entry : table) {
      if (support::equals_ignoring_ascii_case(name, entry.desktop)) return entry.argv;
    }
    // Needed for the last name: npos + 1 wraps to 0, so nothing would be removed and the loop
    // would not end.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

platform::Status open_notification_settings_page(platform::App& app) {
  const DiagnosticsSystem system = diagnostics_system(app);
  const auto desktop = system.environment("XDG_CURRENT_DESKTOP");
  auto command = notification_settings_command(desktop.value_or(std::string()));
  if (!command) {
    return platform::unexpected(
        std::string("no notification settings are known for this desktop (XDG_CURRENT_DESKTOP=") +
        desktop.value_or(std::string()) + ")");
  }
  return system.launch_program(*command);
}

}  // namespace tavrin::desktop_diagnostics
