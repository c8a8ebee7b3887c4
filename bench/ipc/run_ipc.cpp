// Runs the program and the bare baseline in turn, each in fresh per-user folders, and prints per
// side the median round trip of a trivial call and the median time to a 64 MiB raw reply, then the
// median of the program-to-baseline ratios of each pair of runs (targets: at most 1.3x each): a
// trivial call's time moves by 2x and more between runs seconds apart on a shared host, so nine
// pairs.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_run.hpp"

namespace {

namespace fs = std::filesystem;

struct Result {
  double roundtrip_us = 0;
  double bytes_ms = 0;
};

std::optional<Result> launch(const std::string& exe, const fs::path& home) {
  const auto j = tavrin::bench::result_of(exe, tavrin::bench::launch({exe}, home, "result "));
  if (!j || !j->contains("roundtrip_us")) return std::nullopt;
  return Result{(*j)["roundtrip_us"].get<double>(), (*j)["bytes_ms"].get<double>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <program probe> <bare baseline> [runs]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;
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
  tavrin::bench::print_paired_ratio("round trip, trivial command", program_rt,
                                    "bare script message", bare_rt, "us", 1.3);
  tavrin::bench::print_paired_ratio("64 MiB raw reply", program_bytes, "bare scheme response",
                                    bare_bytes, "ms", 1.3);
  return 0;
}
