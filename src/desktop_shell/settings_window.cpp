#include "desktop_shell/settings_window.hpp"

#include <cstdio>
#include <string>

namespace tavrin::desktop_shell {

std::string_view utility_section_action(DesktopUtilitySection section) {
  switch (section) {
    case DesktopUtilitySection::ReportIssue:
      return "report-issue";
    case DesktopUtilitySection::CheckUpdate:
      return "check-update";
    case DesktopUtilitySection::Settings:
      return "settings";
    case DesktopUtilitySection::About:
      break;
  }
  return "about";
}

void request_desktop_utility_window(platform::App& app, DesktopUtilitySection section) {
  app.post_to_main([&app, section] {
    if (auto shown = show_desktop_utility_window(app, section); !shown) {
      std::fprintf(stderr, "[Tavrin Desktop] failed to open desktop settings window: %s\n",
                   shown.error().c_str());
    }
  });
}

// The window itself comes with its own change; until then every request fails the same way.
platform::Status show_desktop_utility_window(platform::App&, DesktopUtilitySection section) {
  return platform::unexpected("the desktop settings window (" +
                              std::string(utility_section_action(section)) +
                              ") is not available yet");
}

}  // namespace tavrin::desktop_shell
