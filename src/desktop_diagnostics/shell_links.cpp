#include "desktop_diagnostics/shell_links.hpp"

#include "desktop_diagnostics/system_services.hpp"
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
  if (!system.launch_program) system.launch_program = &launch_detached;
  if (!system.environment) system.environment = platform::process_env();
  return system;
}

}  // namespace tavrin::desktop_diagnostics
