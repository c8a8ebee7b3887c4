#include "desktop_shell/menu_events.hpp"

#include <array>
#include <string_view>

#include "desktop_shell/settings_window.hpp"

namespace tavrin::desktop_shell {

void handle_menu_event(platform::App& app, const std::string& id) {
  static constexpr std::array<std::pair<std::string_view, DesktopUtilitySection>, 3> kSections = {{
      {"check_update", DesktopUtilitySection::CheckUpdate},
      {"settings", DesktopUtilitySection::Settings},
      {"about", DesktopUtilitySection::About},
  }};
  for (const auto& [item, section] : kSections) {
    if (id == item) {
      request_desktop_utility_window(app, section);
      return;
    }
  }
}

}  // namespace tavrin::desktop_shell
