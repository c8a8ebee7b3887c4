#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "support/url.hpp"

namespace tavrin::desktop_diagnostics {

inline constexpr std::uint8_t kReportVersion = 1;
inline constexpr std::uint8_t kDiagnosticsCapabilityVersion = 2;
inline constexpr std::string_view kMissingValue = "不可用";
inline constexpr std::string_view kHomeMarker = "<home>";

// The values of one report, each already in its final form.
struct DesktopDiagnosticSnapshot {
  std::uint64_t captured_at = 0;
  std::uint8_t capability_version = kDiagnosticsCapabilityVersion;
  std::string runtime;
  std::string desktop_version;
  std::string channel;
  std::string platform;
  std::string webview;
  std::string configured_host;
  std::string current_url;
  std::string user_agent;
  std::string updater_outcome;
  std::string updater_completed_at;
  std::string updater_available_version;
  std::string app_data_location;
  std::string suggested_log_directory;
};

// A path for the report: relative to "<home>" when it lies under the home folder, compared folder
// name by folder name; the missing-value text when there is no path.
std::string redacted_path(const std::optional<std::filesystem::path>& path,
                          const std::optional<std::filesystem::path>& home);

// A URL for the report, without user name, password, query and fragment. The path of a local file
// URL (no host, or localhost) under the home folder is redacted like redacted_path, so no user
// name shows through it.
std::string sanitized_url(std::optional<support::url::Url> url,
                          const std::optional<std::filesystem::path>& home = std::nullopt);

// A value as it may stand on a line of the report: control characters and the line and paragraph
// separators (which could start a line of their own) and invalid UTF-8 become U+FFFD.
std::string report_value(std::string_view value);

// The sixteen lines, joined by line feeds, with no final line feed.
std::string render_report(const DesktopDiagnosticSnapshot& snapshot);

DesktopDiagnosticSnapshot diagnostic_snapshot(platform::App& app);
std::string diagnostic_report(platform::App& app);

// The package version as text, or the missing-value text when the application record is absent.
std::string package_version_text(const platform::App& app);

}  // namespace tavrin::desktop_diagnostics
