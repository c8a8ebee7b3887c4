#pragma once
// The settings window "desktop-settings": the web application's desktop page on one of its four
// sections, in a window of its own that a new request navigates and raises.
#include <cstdint>
#include <string>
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
// The configured host, "/desktop?action=" and the section's text, then "&presentation=window".
std::string desktop_utility_url(DesktopUtilitySection section);

// The window as it is created: hidden, centred, 860 x 680, neither minimisable nor maximisable.
platform::WindowSettings desktop_utility_window_settings();

// True when `url`'s serialised origin is `target_origin` and its path is `target_path` exactly;
// the query and the fragment do not count.
bool is_desktop_utility_target_url(std::string_view url, std::string_view target_origin,
                                   std::string_view target_path);

// Opens the window on `section` from the main thread (at once when called there); a failure is
// written to standard error, never answered.
void request_desktop_utility_window(platform::App& app, DesktopUtilitySection section);

// Main thread. Success, or the error text that the request writes out.
platform::Status show_desktop_utility_window(platform::App& app, DesktopUtilitySection section);

// The page command: the settings page takes over the window controls, and the window's standard
// buttons hide until its next page load starts. Null, or an error text.
platform::InvokeReply claim_desktop_utility_controls(platform::App& app,
                                                     const std::string& window_label);

}  // namespace tavrin::desktop_shell
