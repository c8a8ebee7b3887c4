// Starts the program and the bare baseline alternately, each in fresh per-user folders, and
// reports the time from spawning to the toolbar page's first paint, and their ratio.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "paint_probe.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// One launch: milliseconds from spawn to the reported paint, or a negative number on failure.
double launch(const std::string& exe, const fs::path& home) {
  fs::remove_all(home);
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    if (s.rfind("HOME=", 0) && s.rfind("XDG_", 0)) env.push_back(s);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string path = exe;
  char* argv[] = {path.data(), nullptr};
  const long long start = tavrin::bench::monotonic_ns();
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  long long painted = 0;
  while ((n = read(out[0], buf, sizeof(buf))) > 0) {
    text.append(buf, static_cast<std::size_t>(n));
    if (auto at = text.find("painted ");
        at != std::string::npos && text.find('\n', at) != std::string::npos) {
      painted = std::stoll(text.substr(at + 8));
      break;
    }
  }
  close(out[0]);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return painted ? (painted - start) / 1e6 : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PROGRAM_PROBE BARE_WEBKIT [ROUNDS]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 10;
  const fs::path home =
      fs::temp_directory_path() / ("tavrin-bench-startup-" + std::to_string(getpid()));
  std::vector<double> program, bare;
  // A warm-up of each, so both start with the same caches.
  launch(argv[1], home);
  launch(argv[2], home);
  for (int i = 0; i < rounds; ++i) {
    double p = launch(argv[1], home);
    double b = launch(argv[2], home);
    if (p < 0 || b < 0) {
      std::fprintf(stderr, "a launch did not report its paint\n");
      return 1;
    }
    program.push_back(p);
    bare.push_back(b);
  }
  fs::remove_all(home);
  const double mp = median(program), mb = median(bare);
  std::printf("start-up to the toolbar's first paint, median of %d launches\n", rounds);
  std::printf("  program      %8.1f ms\n", mp);
  std::printf("  bare webkit  %8.1f ms\n", mb);
  std::printf("  ratio        %8.3f (target at most 1.15)\n", mp / mb);
  return 0;
}
