#pragma once
// Ends the program and starts it again from the same path with the same arguments, through a
// small /bin/sh script that waits for the old process to be gone.
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "support/expected.hpp"
#include "updates/update_state.hpp"

namespace tavrin::updates {

// Waits while the old process id ($1) exists, drops it, and becomes the program ("$@").
inline constexpr std::string_view kRestartScript =
    R"(while kill -0 "$1" 2>/dev/null; do sleep 0.1; done; shift; exec "$@")";
inline constexpr std::string_view kRestartScriptName = "tavrin-desktop-restart";

// The launch tokens of the old start (X11 startup notification, Wayland activation): the new
// program's start is not that launch, and a used token would only be refused.
inline constexpr std::string_view kRelaunchDroppedEnvironment[] = {"DESKTOP_STARTUP_ID",
                                                                   "XDG_ACTIVATION_TOKEN"};

// The relaunch command's argument vector: /bin/sh -c <script> <name> <pid> <target> <args...>.
std::vector<std::string> restart_command(pid_t pid, const std::string& target,
                                         std::vector<std::string> args);

// How a relaunch starts its child; the real one spawns it. Tests register their own as app state.
struct RelaunchStarter {
  std::function<support::Status(const std::vector<std::string>& argv)> start;
};

// Relaunches unless one is already under way (then: success, nothing started).
support::Status restart_desktop_app(platform::App& app);
// Starts the relaunch child and asks the shell to exit with code 0.
support::Status restart_desktop_process(platform::App& app);
// Records "installed_pending_restart", stores "pendingRestart" and relaunches.
support::Status complete_desktop_update_and_restart(platform::App& app, DesktopUpdateState state);

}  // namespace tavrin::updates
