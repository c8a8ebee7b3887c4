/*
 * Decides which web origin the shell loads: the active host once one is set, otherwise the default
 * of the build's channel. Start-up derives the active host from a persisted environment name, and
 * a switch at run time replaces it, saves the new name and brings menus, page and window in line.
 * Settings, active host and the test pin live in function-local statics shared by the whole
 * process. Environments are passed around as positions in internal_environments(), so the order of
 * that table is part of the contract.
 */
#include "desktop_shell/channel.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/build_settings.hpp"
#include "desktop_diagnostics/notifications.hpp"
#include "desktop_shell/app_menu.hpp"
#include "desktop_shell/main_window.hpp"
#include "desktop_shell/tray.hpp"
#include "support/guarded.hpp"
#include "support/text.hpp"

namespace tavrin::desktop_shell {
namespace fs = std::filesystem;

namespace {

// Built on first call, so it does not depend on the initialisation order of other globals.
HostSettings& settings_storage() {
  static HostSettings settings = HostSettings::from_build();
  return settings;
}

// ACTIVE_TAVRIN_HOST: empty until the first write, then lives for the process.
support::GuardedShared<std::optional<std::string>>& active_host() {
  static support::GuardedShared<std::optional<std::string>> host;
  return host;
}

std::string without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

// Nothing means that opening or reading failed; an empty file gives an empty string instead.
std::optional<std::string> read_text_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    // A signal interrupted the call before any data came, so the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
    // Tested after the append, so the content can pass 1 MiB by at most one 4096-byte buffer.
    if (content.size() > (1u << 20)) break;  // no environment name is this long
  }
  ::close(fd);
  return content;
}

platform::Status write_text_file(const fs::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return platform::unexpected(std::string(std::strerror(errno)));
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take fewer bytes than offered, so each round goes on from `done`.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The text is taken before close, which may itself change errno.
      std::string error = std::strerror(errno);
      ::close(fd);
      return platform::unexpected(error);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some write errors surface only at close, so its result counts as part of the write.
  if (::close(fd) != 0) return platform::unexpected(std::string(std::strerror(errno)));
  return {};
}

platform::Status persist_environment(const platform::App& app, std::string_view name) {
  auto path = internal_environment_path(app);
  if (!path) return platform::unexpected(path.error());
  fs::path parent = path->parent_path();
  if (parent.empty())
    return platform::unexpected(std::string("internal environment path has no parent directory"));
  std::error_code ec;
  // The configuration directory may not exist yet on a first switch; an existing one is no error.
  fs::create_directories(parent, ec);
  if (ec) return platform::unexpected(ec.message());
  return write_text_file(*path, name);
}

std::atomic<bool>& host_pinned() {
  static std::atomic<bool> pinned{false};
  return pinned;
}

}  // namespace

bool configured_host_pinned_for_tests() { return host_pinned(); }

void pin_configured_host_for_tests(std::string origin) {
  // The origin goes in as the active host; the flag then makes initialize_configured_host return
  // early and leave it there.
  set_active_tavrin_host(origin);
  host_pinned() = true;
}

HostSettings HostSettings::from_build() {
  return {config::kChannel, config::kProductionHost, config::kInternalTestHost};
}

const HostSettings& host_settings() { return settings_storage(); }

void override_host_settings_for_tests(HostSettings settings) {
  settings_storage() = std::move(settings);
  // The active host came from the old settings. Clearing it lets configured_host fall back to the
  // default of the new ones.
  active_host().with_write_even_if_poisoned([](std::optional<std::string>& host) { host.reset(); });
}

std::array<InternalEnvironment, kInternalEnvironmentCount> internal_environments() {
  const auto& s = host_settings();
  return {{
      {"production", "线上环境", "https://" + s.production_host},
      {"preview", "预发环境", "https://preview." + s.production_host},
      {"test", "测试环境", "https://" + s.internal_test_host},
  }};
}

// The match is exact and case-sensitive: "preview" gives 1, "Preview" gives nothing.
std::optional<std::size_t> internal_environment_index(std::string_view persisted) {
  auto all = internal_environments();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].name == persisted) return i;
  }
  return std::nullopt;
}

// Surrounding white space is ignored, so " internal " counts as "internal" and a blank setting as
// "public".
std::string configured_channel() {
  std::string channel(support::trim_white_space(host_settings().channel));
  return channel.empty() ? "public" : channel;
}

bool is_internal_channel() { return configured_channel() == "internal"; }

// The internal channel starts from the test environment, any other channel from production.
std::string channel_default_host() {
  auto all = internal_environments();
  return without_trailing_slashes(is_internal_channel() ? all[2].url : all[0].url);
}

std::string configured_host() {
  auto copy = active_host().with_read([](const std::optional<std::string>& host) { return host; });
  // The outer optional says whether the read worked, the inner one whether a host was set. Either
  // being empty leads to the channel default, which is not stored. A host set to an empty string
  // still counts as set.
  if (copy && *copy) return **copy;
  return channel_default_host();
}

void set_active_tavrin_host(std::string_view text) {
  std::string value = without_trailing_slashes(text);
  (void)active_host().with_write(
      [&](std::optional<std::string>& host) { host = std::move(value); });
}

platform::Result<fs::path> internal_environment_path(const platform::App& app) {
  const auto& config = app.paths().config;
  if (!config) return platform::unexpected(config.error());
  return *config / "internal-environment";
}

// "preview\n" gives 1; "staging", invalid UTF-8 and a missing file give 2. kTest must stay the
// position of the test row in internal_environments().
std::size_t environment_from_file_content(const std::optional<std::string>& content) {
  constexpr std::size_t kTest = 2;
  if (!content || !support::is_valid_utf8(*content)) return kTest;
  return internal_environment_index(support::trim_white_space(*content)).value_or(kTest);
}

void initialize_configured_host(platform::App& app) {
  if (host_pinned()) return;
  std::optional<std::string> content;
  // A path that cannot be determined is treated like a missing file: content stays empty.
  if (auto path = internal_environment_path(app)) content = read_text_file(*path);
  std::size_t index = environment_from_file_content(content);
  auto all = internal_environments();
  // The file's choice counts on the internal channel alone; elsewhere the host is production
  // whatever the file says.
  set_active_tavrin_host(is_internal_channel() ? all[index].url : all[0].url);
}

// Does nothing outside the internal channel or for an index past the table. The host changes
// first, and later failures to save or navigate are logged without undoing it.
void switch_internal_environment(platform::App& app, std::size_t index) {
  if (!is_internal_channel() || index >= kInternalEnvironmentCount) return;
  // Copied out of a temporary array. Its name and label are views of string literals, so they stay
  // valid.
  const auto environment = internal_environments()[index];
  set_active_tavrin_host(environment.url);

  if (auto st = persist_environment(app, environment.name); !st) {
    std::fprintf(stderr, "[Tavrin Desktop] failed to persist internal environment: %s\n",
                 st.error().c_str());
  }
  // The context menu is built anew at each opening; the other two follow here.
  mark_app_menu_environment(app, index);
  refresh_tray_menu(app);

  const std::string start = environment.url + "/papers";
  // Without a main content view there is nothing to navigate, but the window is still shown and
  // the notification sent.
  if (auto content = app.webview(kMainContentLabel)) {
    if (auto st = content->navigate(start); !st) {
      std::fprintf(stderr, "[Tavrin Desktop] failed to switch internal environment: %s\n",
                   st.error().c_str());
    }
  }
  show_main_window(app);
  desktop_diagnostics::notify(
      app, "Tavrin 内部环境已切换",
      "当前使用" + std::string(environment.label) + "（" + environment.url + "）。");
}

}  // namespace tavrin::desktop_shell
