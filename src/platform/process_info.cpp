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
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) info.working_directory = cwd;
  return info;
}

}  // namespace tavrin::platform
