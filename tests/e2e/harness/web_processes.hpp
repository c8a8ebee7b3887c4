#pragma once
// The web processes of a running program: its children, or in the engine's sandbox bubblewrap's.
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace tavrin::e2e {

// Oldest first, so the process of the view made first comes first.
inline std::vector<pid_t> web_processes_of(pid_t program) {
  struct Process {
    pid_t parent = 0;
    std::string name;
    unsigned long long started = 0;
  };
  std::map<pid_t, Process> processes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
      continue;
    // After the name: state, parent, then 18 more fields up to the start time.
    const char* field = stat.c_str() + close + 2;
    Process p{0, stat.substr(open + 1, close - open - 1), 0};
    for (int i = 1; i <= 20 && *field; ++i) {
      if (i == 2) p.parent = static_cast<pid_t>(std::atoi(field));
      if (i == 20) p.started = std::strtoull(field, nullptr, 10);
      while (*field && *field != ' ') ++field;
      while (*field == ' ') ++field;
    }
    processes[std::stoi(name)] = std::move(p);
  }
  std::vector<std::pair<unsigned long long, pid_t>> found;
  for (const auto& [pid, process] : processes) {
    if (!process.name.starts_with("WebKitWebProces")) continue;
    for (pid_t up = process.parent; up > 1 && processes.contains(up); up = processes[up].parent) {
      if (up == program) {
        found.emplace_back(process.started, pid);
        break;
      }
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<pid_t> pids;
  for (const auto& f : found) pids.push_back(f.second);
  return pids;
}

// Whether web process `pid` is up: it has loaded the program's extension, which the engine does
// once the process is set up. One killed before then takes the program down with it (the engine
// aborts when a process it starts dies before handing over its id), which no page can make happen.
inline bool web_process_up(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  const std::string maps{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return maps.find("libtavrin-web-extension") != std::string::npos;
}

}  // namespace tavrin::e2e
