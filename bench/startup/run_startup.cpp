// Starts the program and the bare baseline alternately, each in fresh per-user folders, and
// reports the time from spawning to the toolbar page's first paint, and their ratio.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_run.hpp"

namespace {

namespace fs = std::filesystem;

// One launch: milliseconds from spawn to the reported paint, or a negative number on failure.
double launch(const std::string& exe, const fs::path& home) {
  const auto launched = tavrin::bench::launch({exe}, home, "painted ");
  if (!launched) return -1;
  return (std::stoll(launched->line) - launched->spawned_ns) / 1e6;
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
      fs::remove_all(home);
      return 1;
    }
    program.push_back(p);
    bare.push_back(b);
  }
  fs::remove_all(home);
  std::printf("start-up, median of %d launches\n", rounds);
  tavrin::bench::print_ratio("start-up to the toolbar's first paint",
                             tavrin::bench::median(program), "bare webkit",
                             tavrin::bench::median(bare), "ms", 1.10);
  return 0;
}
