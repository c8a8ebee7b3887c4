#pragma once
// The settings window "desktop-settings" and its four sections.
#include <cstdint>
#include <string_view>

#include "platform/app.hpp"

namespace tavrin::desktop_shell {

enum class DesktopUtilitySection : std::uint8_t {
  ReportIssue = 0,
  CheckUpdate = 1,
  Settings = 2,
  About = 3,
};

// The section's text in the settings address: "report-issue", "check-update", "settings", "about".
std::string_view utility_section_action(DesktopUtilitySection section);

// Opens the window on `section` from the main thread (at once when called there); a failure is
// written to standard error, never answered.
void request_desktop_utility_window(platform::App& app, DesktopUtilitySection section);

// Main thread. Success, or the error text that the request writes out.
platform::Status show_desktop_utility_window(platform::App& app, DesktopUtilitySection section);

}  // namespace tavrin::desktop_shell
