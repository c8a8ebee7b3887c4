// Runs the program and the bare baseline, each in fresh per-user folders, and prints per large
// call (a 100 MiB bytes payload, a 100 MiB raw reply, a 100 MiB JSON member the command ignores)
// the main loop's longest block on each side, their difference (the program's own share, target
// below 16 ms) and each call's time. Each figure is the median over the rounds of all runs.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_run.hpp"

namespace {

namespace fs = std::filesystem;

struct Figures {
  std::vector<double> blocks;
  std::vector<double> times;
};
using Side = std::map<std::string, Figures>;

constexpr const char* kCases[][2] = {{"bytes", "100 MiB bytes payload"},
                                     {"raw", "100 MiB raw reply"},
                                     {"json", "100 MiB ignored JSON member"}};

bool add_run(const std::string& exe, const fs::path& home, Side& side) {
  const auto j = tavrin::bench::result_of(exe, tavrin::bench::launch({exe}, home, "result "));
  if (!j) return false;
  for (const auto& [name, label] : kCases) {
    if (!j->contains(name)) return false;
    for (const auto& v : (*j)[name]["blocks"]) side[name].blocks.push_back(v.get<double>());
    for (const auto& v : (*j)[name]["times"]) side[name].times.push_back(v.get<double>());
  }
  return true;
}

double worst(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <program probe> <bare baseline> [runs]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  const fs::path home =
      fs::temp_directory_path() / ("tavrin-main-loop-bench-" + std::to_string(getpid()));
  Side program, bare;
  for (int i = 0; i < runs; ++i) {
    if (!add_run(argv[1], home / "program", program) || !add_run(argv[2], home / "bare", bare)) {
      std::fprintf(stderr, "run %d failed\n", i + 1);
      fs::remove_all(home);
      return 1;
    }
  }
  fs::remove_all(home);
  using tavrin::bench::median;
  std::printf("main loop's longest block, median of %zu rounds (worst in brackets)\n",
              program["bytes"].blocks.size());
  for (const auto& [name, label] : kCases) {
    const auto& p = program[name];
    const auto& b = bare[name];
    std::printf(
        "  %s: program %.1f ms (%.1f), bare webkit %.1f ms (%.1f); call %.0f ms vs %.0f ms\n",
        label, median(p.blocks), worst(p.blocks), median(b.blocks), worst(b.blocks),
        median(p.times), median(b.times));
    tavrin::bench::print_bound(std::string("main loop blocked beyond bare webkit, ") + label,
                               std::max(0.0, median(p.blocks) - median(b.blocks)), "ms", 16.0);
  }
  return 0;
}
