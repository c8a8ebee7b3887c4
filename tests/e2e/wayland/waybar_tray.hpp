#pragma once
// A panel that shows tray icons as a Wayland client of a test's sway: Debian's
// StatusNotifierWatcher (status-notifier-watcher) and waybar with only its tray, a black bar along
// the top of the output. waybar draws the items' menus itself (dbusmenu) as its own pop-ups.
// gtk-sni-tray-standalone cannot be that bar: it docks itself through X11 and stops at start on a
// Wayland display.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/harness/dbus_menus.hpp"
#include "e2e/harness/tray_panel.hpp"
#include "e2e/wayland/sway.hpp"

namespace tavrin::e2e {

class WaybarTray {
 public:
  static constexpr const char* kProgram = "waybar";
  static constexpr int kHeight = 32;

  WaybarTray(const Sway& sway, const std::filesystem::path& folder) {
    using namespace std::chrono_literals;
    std::filesystem::create_directories(folder / "run");
    std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    std::ofstream(folder / "config") << R"({"layer": "top", "position": "top", "height": 32,
 "modules-left": ["tray"], "tray": {"icon-size": 24}})";
    std::ofstream(folder / "style.css") << "* { border: none; border-radius: 0; margin: 0; }\n"
                                           "window#waybar { background: #000000; }\n";
    watcher_ = TrayPanel::spawn({"status-notifier-watcher"});
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!TrayPanel::name_has_owner("org.kde.StatusNotifierWatcher") &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    bar_ = TrayPanel::spawn(
        {kProgram, "-c", (folder / "config").string(), "-s", (folder / "style.css").string()},
        {"WAYLAND_DISPLAY=" + sway.socket(), "GDK_BACKEND=wayland",
         "XDG_RUNTIME_DIR=" + (folder / "run").string()});
    // The bar says it is there as the watcher's host.
    while (!host_registered() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(100ms);
    ready_ = host_registered();
  }
  ~WaybarTray() {
    for (pid_t pid : {bar_, watcher_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
  WaybarTray(const WaybarTray&) = delete;
  WaybarTray& operator=(const WaybarTray&) = delete;

  bool ready() const { return ready_; }

 private:
  static bool host_registered() {
    const json watcher = properties("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                    "org.kde.StatusNotifierWatcher");
    return watcher.is_object() && watcher.value("IsStatusNotifierHostRegistered", false);
  }

  pid_t watcher_ = -1;
  pid_t bar_ = -1;
  bool ready_ = false;
};

}  // namespace tavrin::e2e
