/*
 * Collects the start-up facts in one pass, where a failed path lookup leaves its field unset or
 * empty instead of throwing.
 */
#include "platform/process_info.hpp"

#include <unistd.h>
#include <system_error>

namespace tavrin::platform {

ProcessInfo ProcessInfo::current(int argc, char** argv) {
  ProcessInfo info;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && !exe.empty()) info.executable = exe;
  for (int i = 0; i < argc; ++i) info.args.emplace_back(argv[i]);
  info.pid = getpid();
  // Success clears ec, so an earlier read_symlink failure can't hide this result.
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) info.working_directory = cwd;
  info.activation_token = launch_activation_token(process_env());
  return info;
}

std::string launch_activation_token(const EnvLookup& env) {
  // A variable that is set but empty counts as absent.
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    if (auto value = env(name); value && !value->empty()) return *value;
  }
  return {};
}

}  // namespace tavrin::platform
