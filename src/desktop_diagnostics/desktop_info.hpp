#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/app.hpp"

namespace tavrin::desktop_diagnostics {

inline constexpr std::uint8_t kDesktopAnalyticsVersion = 1;
inline constexpr std::uint8_t kDesktopUtilityControlsVersion = 1;

struct DesktopInfo {
  std::string runtime;
  std::string version;
  std::string platform;
  std::string channel;
  std::uint8_t desktop_diagnostics_version = 0;
  std::uint8_t desktop_analytics_version = 0;
  std::uint8_t desktop_utility_controls_version = 0;
};

DesktopInfo desktop_info(const platform::App& app);
// Compact JSON, keys in the record's order.
std::string desktop_info_json(const DesktopInfo& info);

// The first-launch marker: "analytics/posthog-desktop-first-launch-v1" in the data folder.
platform::Result<std::filesystem::path> desktop_first_launch_marker_path(const platform::App& app);
// True only for a regular file (links followed); a missing path is false, other failures errors.
platform::Result<bool> has_first_launch_marker(const platform::App& app);
// Creates the folder and (re)writes the marker with the single byte "1".
platform::Status mark_first_launch_recorded(const platform::App& app);

}  // namespace tavrin::desktop_diagnostics
