#pragma once
// A real panel that shows tray icons, as a Linux desktop runs one: Debian's StatusNotifierWatcher
// (status-notifier-watcher) and a bar of tray icons (gtk-sni-tray-standalone) along the top of the
// screen, in the colour the test asks for. Started and ended by the test.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness/dbus_menus.hpp"
#include "e2e/harness/e2e_driver.hpp"

extern char** environ;

namespace tavrin::e2e {

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

class TrayPanel {
 public:
  static constexpr int kSize = 32;  // the bar's height, and so each icon's square

  // `colour` as GTK reads colours ("black", "#ffffff").
  explicit TrayPanel(const std::string& colour) {
    watcher_ = spawn({"status-notifier-watcher"});
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!name_has_owner("org.kde.StatusNotifierWatcher") &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    bar_ = spawn({"gtk-sni-tray-standalone", "--top", "--beginning", "--size",
                  std::to_string(kSize), "--color", colour});
    while (!bar_rect() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(100ms);
    ready_ = name_has_owner("org.kde.StatusNotifierWatcher") && bar_rect().has_value();
  }
  ~TrayPanel() {
    for (pid_t pid : {bar_, watcher_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
  TrayPanel(const TrayPanel&) = delete;
  TrayPanel& operator=(const TrayPanel&) = delete;

  bool ready() const { return ready_; }
  static constexpr const char* kProgram = "gtk-sni-tray-standalone";

  // The items registered with the watcher, as "bus-name/path".
  static std::vector<std::string> registered_items() {
    const json watcher = properties("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                    "org.kde.StatusNotifierWatcher");
    std::vector<std::string> items;
    if (watcher.is_object())
      for (const auto& item : watcher.value("RegisteredStatusNotifierItems", json::array()))
        items.push_back(item);
    return items;
  }

  // The bar's window on the screen: the widest window of the bar's program that shows.
  static std::optional<ScreenRect> bar_rect() {
    std::istringstream ids(run_command("xdotool search --onlyvisible --class " +
                                       std::string(kProgram) + " 2>/dev/null"));
    std::optional<ScreenRect> widest;
    for (std::string id; ids >> id;) {
      std::istringstream shell(run_command("xdotool getwindowgeometry --shell " + id));
      ScreenRect r;
      for (std::string line; std::getline(shell, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") r.x = value;
        if (key == "Y") r.y = value;
        if (key == "WIDTH") r.width = value;
        if (key == "HEIGHT") r.height = value;
      }
      if (r.height == kSize && (!widest || r.width > widest->width)) widest = r;
    }
    return widest;
  }

  // The first icon's square: the bar lays its icons out from its start.
  static std::optional<ScreenRect> first_icon() {
    auto bar = bar_rect();
    if (!bar) return std::nullopt;
    return ScreenRect{bar->x, bar->y, kSize, kSize};
  }

  static bool name_has_owner(const char* name) {
    GVariant* reply =
        bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "NameHasOwner", g_variant_new("(s)", name), "(b)");
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  // Starts `args` with the test's environment and `env` ("NAME=value") over it.
  static pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> vars(env);
    for (char** e = environ; *e; ++e) vars.emplace_back(*e);  // the first of a name counts
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

 private:
  pid_t watcher_ = -1;
  pid_t bar_ = -1;
  bool ready_ = false;
};

// How many pixels of `area` of the screen differ from `background` by more than a faint shade:
// what a user can see there.
inline int visible_pixels(const fs::path& screenshot, const ScreenRect& area,
                          const std::array<int, 3>& background) {
  const std::string command = "import -window root -crop " + std::to_string(area.width) + "x" +
                              std::to_string(area.height) + "+" + std::to_string(area.x) + "+" +
                              std::to_string(area.y) + " +repage " + screenshot.string();
  if (std::system(command.c_str()) != 0) return -1;
  GdkPixbuf* shot = gdk_pixbuf_new_from_file(screenshot.c_str(), nullptr);
  if (!shot) return -1;
  int visible = 0;
  const int channels = gdk_pixbuf_get_n_channels(shot);
  for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x) {
      const guchar* p =
          gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * channels;
      int difference = 0;
      for (int c = 0; c < 3; ++c) difference = std::max(difference, std::abs(p[c] - background[c]));
      if (difference > 64) ++visible;
    }
  g_object_unref(shot);
  return visible;
}

}  // namespace tavrin::e2e
