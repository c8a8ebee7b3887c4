#pragma once
#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.hpp"

namespace tavrin::platform {

// What the shell knows of the running program from its start-up environment.
struct ProcessInfo {
  std::optional<std::filesystem::path> executable;
  std::vector<std::string> args;
  pid_t pid = 0;
  std::filesystem::path working_directory;
  // The token the launcher gave this launch for raising a window, or empty.
  std::string activation_token;

  static ProcessInfo current(int argc, char** argv);
};

// XDG_ACTIVATION_TOKEN (Wayland), else DESKTOP_STARTUP_ID (X11 startup notification).
std::string launch_activation_token(const EnvLookup& env);

}  // namespace tavrin::platform
