#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "support/clock.hpp"

namespace tavrin::desktop_diagnostics {

// What this area reads of the desktop shell, handed in by the shell's setup hook as app state
// (the shell links this area, so the calls cannot go the other way).
struct DiagnosticsShellLinks {
  // The base URL of the web application in use, without trailing "/".
  std::function<std::string()> configured_host;
  std::function<std::string()> configured_channel;
  // The user agent every web view of the shell gets.
  std::function<std::string()> user_agent;
  // True for an in-app route of the web application (a URL path).
  std::function<bool(std::string_view path)> is_app_route_path;
  // Navigates main-content to an in-app address and shows the main window; any thread.
  std::function<void(platform::App&, const std::string& address)>
      navigate_to_app_path_in_main_window;
};

// Starts `job` on a detached thread named `name`; answers the system's error text when it could
// not start.
using ThreadStarter = std::function<platform::Status(const char* name, std::function<void()> job)>;
// Starts a program from an argument vector (no shell) without waiting for it.
using ProgramLauncher = std::function<platform::Status(const std::vector<std::string>& argv)>;
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The system services this area uses; tests register their own, production uses the defaults.
struct DiagnosticsSystem {
  const support::Clock* clock = &support::system_clocks();
  ThreadStarter start_thread;
  ProgramLauncher launch_program;
  EnvironmentLookup environment;
};

// The registered links, or links that answer nothing (a start-up programming error).
DiagnosticsShellLinks shell_links(const platform::App& app);
// The registered system services, any unset member filled with the real one.
DiagnosticsSystem diagnostics_system(const platform::App& app);

}  // namespace tavrin::desktop_diagnostics
