#include "desktop_diagnostics/shell_links.hpp"

#include "desktop_diagnostics/system_services.hpp"
#include "platform/opener.hpp"
#include "platform/paths.hpp"

namespace tavrin::desktop_diagnostics {

DiagnosticsShellLinks shell_links(const platform::App& app) {
  if (auto links = app.state<DiagnosticsShellLinks>()) return *links;
  return {};
}

DiagnosticsSystem diagnostics_system(const platform::App& app) {
  DiagnosticsSystem system;
  if (auto registered = app.state<DiagnosticsSystem>()) system = *registered;
  if (!system.clock) system.clock = &support::system_clocks();
  if (!system.start_thread) system.start_thread = &start_named_thread;
  if (!system.launch_program) {
    // The backend's opener starts programs the way the rest of the shell does (and tests can
    // record it); without one, start it ourselves.
    if (auto opener = app.state<platform::Opener>()) {
      system.launch_program = [opener](const std::vector<std::string>& argv) {
        return opener->launch(argv);
      };
    } else {
      system.launch_program = &launch_detached;
    }
  }
  if (!system.environment) system.environment = platform::process_env();
  return system;
}

}  // namespace tavrin::desktop_diagnostics
