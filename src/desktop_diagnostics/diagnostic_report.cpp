/*
 * Builds the plain-text diagnostics report. A snapshot is gathered from the app's paths, webview,
 * updater status and shell links, and rendering turns it into one key=value line per field. Values
 * that cannot be found become the missing-value text, so the set of lines stays the same. Paths
 * and URLs are redacted while gathering, because rendering only replaces characters that would
 * break a line.
 */
#include "desktop_diagnostics/diagnostic_report.hpp"

#include <array>
#include <utility>

#include "app_manifest/app_context.hpp"
#include "desktop_diagnostics/build_target.hpp"
#include "desktop_diagnostics/shell_links.hpp"
#include "desktop_diagnostics/updater_outcome.hpp"
#include "support/text.hpp"

#ifndef TAVRIN_WEBKIT_VERSION
// Used when the build defines no version; the report then reads "WebKitGTK unknown".
#define TAVRIN_WEBKIT_VERSION "unknown"
#endif

namespace tavrin::desktop_diagnostics {
namespace {

constexpr const char* kMainContentLabel = "main-content";
constexpr const char* kRuntimeText = "Tavrin Desktop (Tavrin Shell 2)";

// Where the rest of `text` begins after the folder names of `home`, when they lead it. Repeated
// separators count as one; a name that merely begins with home's last name does not match. With
// `decode`, the names of `text` are percent-decoded first (a URL path).
std::optional<std::size_t> after_home(std::string_view text, std::string_view home, bool decode) {
  // An absolute and a relative text never match; the loop skips separators and would miss that
  // difference.
  if (text.starts_with('/') != home.starts_with('/')) return std::nullopt;
  std::size_t at = 0;
  std::size_t home_at = 0;
  for (;;) {
    while (home_at < home.size() && home[home_at] == '/') ++home_at;
    // All of home's names are used up. For "/home/ann/docs" and home "/home/ann" this returns 9,
    // the slash before "docs"; for "/home/anna" the names differ first and nothing is returned.
    if (home_at == home.size()) return at;
    const std::size_t home_end = std::min(home.find('/', home_at), home.size());
    while (at < text.size() && text[at] == '/') ++at;
    // The text ran out first, so it names a parent of home, not something inside it.
    if (at == text.size()) return std::nullopt;
    const std::size_t end = std::min(text.find('/', at), text.size());
    const std::string_view name = text.substr(at, end - at);
    const std::string_view home_name = home.substr(home_at, home_end - home_at);
    // Only the name is decoded, for the comparison, so the offsets still count in the encoded
    // text.
    if (decode ? support::percent_decode(name) != home_name : name != home_name)
      return std::nullopt;
    at = end;
    home_at = home_end;
  }
}

std::string under_home(std::string_view remainder) {
  while (remainder.starts_with('/')) remainder.remove_prefix(1);
  while (remainder.ends_with('/')) remainder.remove_suffix(1);
  std::string out(kHomeMarker);
  // The home folder itself, with or without a final slash, gives just "<home>".
  if (!remainder.empty()) out.append("/").append(remainder);
  return out;
}

template <class T>
std::optional<T> value_of(const platform::Result<T>& result) {
  if (!result) return std::nullopt;
  return *result;
}

std::optional<support::url::Url> parsed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto url = support::url::parse_url(*text);
  // Text that does not parse is treated like absent text, so sanitized_url prints the missing
  // value for both.
  if (!url) return std::nullopt;
  return std::move(*url);
}

}  // namespace

std::string redacted_path(const std::optional<std::filesystem::path>& path,
                          const std::optional<std::filesystem::path>& home) {
  if (!path) return std::string(kMissingValue);
  const std::string& text = path->native();
  if (home) {
    if (auto rest = after_home(text, home->native(), false))
      return support::utf8_lossy(under_home(std::string_view(text).substr(*rest)));
  }
  return support::utf8_lossy(text);
}

std::string sanitized_url(std::optional<support::url::Url> url,
                          const std::optional<std::filesystem::path>& home) {
  if (!url) return std::string(kMissingValue);
  url->set_username("");
  url->set_password("");
  url->set_query(std::nullopt);
  url->set_fragment(std::nullopt);
  // Only a file on this machine can lie under this user's home: a host names another one.
  if (home && url->scheme() == "file" && url->host().value_or("").empty()) {
    const std::string_view path = url->path();
    if (auto rest = after_home(path, home->native(), true)) {
      std::string out("file://");
      out.append(under_home(path.substr(*rest)));
      return out;
    }
  }
  return std::string(url->href());
}

std::string report_value(std::string_view value) {
  // Repaired first, so that a 0xC2 byte below can only be the start of a two-byte character.
  const std::string text = support::utf8_lossy(value);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Line feed and tab fall under this, so a value cannot break off into a second line.
    const bool c0 = byte < 0x20 || byte == 0x7F;
    // C1 controls, U+0080 to U+009F, are 0xC2 0x80..0x9F in UTF-8.
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    // U+2028 and U+2029, the line and paragraph separators: E2 80 A8 and E2 80 A9.
    const bool separator =
        text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0;
    if (c0 || c1 || separator) {
      out.append("\xEF\xBF\xBD");
      // The loop itself adds one more: a C1 control has two bytes, so 1 is skipped here, and a
      // separator has three, so 2. Each such character leaves a single U+FFFD.
      i += c1 ? 1 : separator ? 2 : 0;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string render_report(const DesktopDiagnosticSnapshot& s) {
  // The count must follow the rows: too small does not compile, and too large leaves a null key
  // for append to read.
  const std::array<std::pair<const char*, std::string>, 15> lines{{
      {"capturedAt", std::to_string(s.captured_at)},
      {"capabilityVersion", std::to_string(s.capability_version)},
      {"runtime", s.runtime},
      {"desktopVersion", s.desktop_version},
      {"channel", s.channel},
      {"platform", s.platform},
      {"webview", s.webview},
      {"configuredHost", s.configured_host},
      {"currentUrl", s.current_url},
      {"userAgent", s.user_agent},
      {"updaterOutcome", s.updater_outcome},
      {"updaterCompletedAt", s.updater_completed_at},
      {"updaterAvailableVersion", s.updater_available_version},
      {"appDataLocation", s.app_data_location},
      {"suggestedLogDirectory", s.suggested_log_directory},
  }};
  std::string out = "Tavrin Desktop Diagnostics v" + std::to_string(kReportVersion);
  for (const auto& [key, value] : lines) {
    out.append("\n").append(key).append("=").append(report_value(value));
  }
  return out;
}

std::string package_version_text(const platform::App& app) {
  if (auto context = app.state<app_manifest::AppContext>()) return context->version_text();
  return std::string(kMissingValue);
}

DesktopDiagnosticSnapshot diagnostic_snapshot(platform::App& app) {
  const DesktopUpdaterStatus status = read_updater_status(app);
  // A data or log folder that cannot be determined does not fail the report: value_of drops the
  // reason and its line prints the missing value.
  const auto home = value_of(app.paths().home);
  const auto data = value_of(app.paths().data);
  const auto log = value_of(app.paths().log);

  // Stays empty when the main content webview does not exist; the report then prints the missing
  // value.
  std::optional<std::string> current;
  if (auto content = app.webview(kMainContentLabel)) current = content->url();

  const DiagnosticsSystem system = diagnostics_system(app);
  const DiagnosticsShellLinks links = shell_links(app);

  DesktopDiagnosticSnapshot s;
  s.captured_at = support::unix_seconds_or_zero(*system.clock);
  s.runtime = kRuntimeText;
  s.desktop_version = package_version_text(app);
  // The shell links are optional, so each is tested before it is called.
  s.channel = links.configured_channel ? links.configured_channel() : std::string(kMissingValue);
  s.platform = build_target_platform();
  s.webview = std::string("WebKitGTK ") + TAVRIN_WEBKIT_VERSION;
  std::optional<std::string> host;
  if (links.configured_host) host = links.configured_host();
  s.configured_host = sanitized_url(parsed(host), home);
  s.current_url = sanitized_url(parsed(current), home);
  s.user_agent = links.user_agent ? links.user_agent() : std::string(kMissingValue);
  s.updater_outcome = outcome_text(status.outcome);
  s.updater_completed_at =
      status.completed_at ? std::to_string(*status.completed_at) : std::string(kMissingValue);
  s.updater_available_version = status.available_version.value_or(std::string(kMissingValue));
  s.app_data_location = redacted_path(data, home);
  s.suggested_log_directory = redacted_path(log, home);
  return s;
}

std::string diagnostic_report(platform::App& app) {
  // Takes a new snapshot on each call; nothing is cached between reports.
  return render_report(diagnostic_snapshot(app));
}

}  // namespace tavrin::desktop_diagnostics
