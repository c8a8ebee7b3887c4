#pragma once
#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::platform {

// What the shell knows of the running program from its start-up environment.
struct ProcessInfo {
  std::optional<std::filesystem::path> executable;
  std::vector<std::string> args;
  pid_t pid = 0;
  std::filesystem::path working_directory;

  static ProcessInfo current(int argc, char** argv);
};

}  // namespace tavrin::platform
