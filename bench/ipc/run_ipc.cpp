// Runs the program and the bare baseline alternately, each in fresh per-user folders, and prints
// per side the median round trip of a trivial call and the median time to a 64 MiB raw reply,
// then the program-to-baseline ratios (targets: at most 1.5x and 1.3x).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Result {
  double roundtrip_us = 0;
  double bytes_ms = 0;
};

std::optional<Result> launch(const std::string& exe, const fs::path& home) {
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
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string path = exe;
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return std::nullopt;
  }
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof(buf))) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  waitpid(pid, nullptr, 0);
  const auto at = text.find("result ");
  if (at == std::string::npos) return std::nullopt;
  auto j = nlohmann::json::parse(text.substr(at + 7, text.find('\n', at) - at - 7), nullptr, false);
  if (!j.is_object() || j.contains("error") || !j.contains("roundtrip_us")) {
    std::fprintf(stderr, "%s: %s\n", exe.c_str(), text.substr(at).c_str());
    return std::nullopt;
  }
  return Result{j["roundtrip_us"].get<double>(), j["bytes_ms"].get<double>()};
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <program probe> <bare baseline> [runs]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const fs::path home =
      fs::temp_directory_path() / ("tavrin-ipc-bench-" + std::to_string(getpid()));
  std::vector<double> program_rt, program_bytes, bare_rt, bare_bytes;
  for (int i = 0; i < runs; ++i) {
    auto p = launch(argv[1], home / "program");
    auto b = launch(argv[2], home / "bare");
    if (!p || !b) {
      std::fprintf(stderr, "run %d failed\n", i + 1);
      fs::remove_all(home);
      return 1;
    }
    program_rt.push_back(p->roundtrip_us);
    program_bytes.push_back(p->bytes_ms);
    bare_rt.push_back(b->roundtrip_us);
    bare_bytes.push_back(b->bytes_ms);
  }
  fs::remove_all(home);
  const double prt = median(program_rt), brt = median(bare_rt);
  const double pb = median(program_bytes), bb = median(bare_bytes);
  std::printf(
      "round trip, trivial command: program %.1f us, bare script message %.1f us, "
      "ratio %.2fx (target <= 1.5x)\n",
      prt, brt, prt / brt);
  std::printf(
      "64 MiB raw reply: program %.1f ms (%.0f MiB/s), bare scheme response %.1f ms "
      "(%.0f MiB/s), ratio %.2fx (target <= 1.3x)\n",
      pb, 64000.0 / pb, bb, 64000.0 / bb, pb / bb);
  return 0;
}
