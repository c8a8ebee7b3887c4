/*
 * Collects the program's version, platform and channel for the page, and keeps a marker file that
 * records the first launch. The info record is filled from the shell links and constants, then
 * written as JSON key by key. Checking and writing the marker both start from the same path
 * function, so they agree on the file, and an unavailable data folder fails both.
 */
#include "desktop_diagnostics/desktop_info.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "desktop_diagnostics/build_target.hpp"
#include "desktop_diagnostics/diagnostic_report.hpp"
#include "desktop_diagnostics/shell_links.hpp"
#include "support/json_writer.hpp"

namespace tavrin::desktop_diagnostics {
namespace fs = std::filesystem;

namespace {

std::string system_error(int code) { return std::strerror(code); }

}  // namespace

DesktopInfo desktop_info(const platform::App& app) {
  // The channel link may be unset; the page then gets "public", while the diagnostics report
  // prints its missing-value text.
  const DiagnosticsShellLinks links = shell_links(app);
  return DesktopInfo{
      .runtime = "Tavrin 桌面端",
      .version = package_version_text(app),
      .platform = build_target_platform(),
      .channel = links.configured_channel ? links.configured_channel() : std::string("public"),
      .desktop_diagnostics_version = kDiagnosticsCapabilityVersion,
      .desktop_analytics_version = kDesktopAnalyticsVersion,
      .desktop_utility_controls_version = kDesktopUtilityControlsVersion,
  };
}

std::string desktop_info_json(const DesktopInfo& info) {
  support::OrderedJson json;
  json["runtime"] = info.runtime;
  json["version"] = info.version;
  json["platform"] = info.platform;
  json["channel"] = info.channel;
  json["desktopDiagnosticsVersion"] = info.desktop_diagnostics_version;
  json["desktopAnalyticsVersion"] = info.desktop_analytics_version;
  json["desktopUtilityControlsVersion"] = info.desktop_utility_controls_version;
  return support::to_compact_json(json);
}

platform::Result<fs::path> desktop_first_launch_marker_path(const platform::App& app) {
  const auto& data = app.paths().data;
  if (!data) return platform::unexpected(data.error());
  return *data / "analytics" / "posthog-desktop-first-launch-v1";
}

platform::Result<bool> has_first_launch_marker(const platform::App& app) {
  auto path = desktop_first_launch_marker_path(app);
  if (!path) return platform::unexpected(path.error());
  struct stat info {};
  if (::stat(path->c_str(), &info) == 0) return S_ISREG(info.st_mode);
  // ENOENT also covers a missing "analytics" folder, as before the first recording.
  if (errno == ENOENT) return false;
  return platform::unexpected(system_error(errno));
}

platform::Status mark_first_launch_recorded(const platform::App& app) {
  auto path = desktop_first_launch_marker_path(app);
  if (!path) return platform::unexpected(path.error());
  const fs::path folder = path->parent_path();
  if (folder.empty())
    return platform::unexpected(std::string("desktop analytics directory is unavailable"));
  std::error_code ec;
  fs::create_directories(folder, ec);  // 0777 before the umask; an existing folder is fine
  if (ec) return platform::unexpected(ec.message());

  // O_TRUNC empties an earlier marker, so recording twice still leaves one byte.
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return platform::unexpected(system_error(errno));
  ssize_t written = -1;
  // A signal may interrupt the write before the byte is out; only that case is retried.
  do {
    written = ::write(fd, "1", 1);
  } while (written < 0 && errno == EINTR);
  // Saved before close, which may overwrite errno.
  const int write_errno = errno;
  const int closed = ::close(fd);
  // A write of 0 bytes sets no errno, so EIO stands in for it.
  if (written != 1) return platform::unexpected(system_error(written < 0 ? write_errno : EIO));
  // close can be the first call to report a failed write, so its result counts too.
  if (closed != 0) return platform::unexpected(system_error(errno));
  return {};
}

}  // namespace tavrin::desktop_diagnostics
