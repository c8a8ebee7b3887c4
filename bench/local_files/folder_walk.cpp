// Walks a generated tree of 100,000 entries (folders, PDFs in mixed letter case, other files,
// hidden entries) the way a folder pick does, and runs `find <root> -iname '*.pdf'` on the same
// tree; prints the best of several runs of each, warm, and their ratio.
// Run from a Release build: bench/local_files/bench_folder_walk [entries]
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_run.hpp"
#include "native_file_dialogs/local_files.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 100 entries a folder: 60 PDFs, 30 other files, 5 hidden files, 5 subfolders' worth of slots.
std::size_t make_tree(const fs::path& root, std::size_t entries) {
  std::size_t made = 0;
  std::size_t pdfs = 0;
  for (std::size_t folder = 0; made < entries; ++folder) {
    const fs::path dir =
        root / ("group-" + std::to_string(folder / 20)) / ("batch-" + std::to_string(folder));
    fs::create_directories(dir);
    made += 1;
    for (int i = 0; i < 99 && made < entries; ++i, ++made) {
      std::string name;
      if (i < 60) {
        name = "paper-" + std::to_string(i) + (i % 3 == 0 ? ".PDF" : i % 3 == 1 ? ".pdf" : ".Pdf");
        ++pdfs;
      } else if (i < 94) {
        name = "notes-" + std::to_string(i) + ".txt";
      } else {
        name = ".hidden-" + std::to_string(i) + ".pdf";
      }
      std::ofstream(dir / name) << "x";
    }
  }
  return pdfs;
}

template <class F>
double best_ms(int runs, F run) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    run();
    const std::chrono::duration<double, std::milli> took = Clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t entries = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  const fs::path root = fs::temp_directory_path() / ("tavrin-walk-" + std::to_string(::getpid()));
  const std::size_t pdfs = make_tree(root, entries);

  std::size_t found = 0;
  const double walk = best_ms(7, [&] {
    found = tavrin::native_file_dialogs::collect_folder_pdfs(root, UINT64_MAX).size();
  });
  const std::string command = "find '" + root.string() + "' -iname '*.pdf' > /dev/null";
  const double find = best_ms(7, [&] {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "find failed\n");
  });
  std::printf("entries %zu, visible PDFs %zu, walk kept %zu\n", entries, pdfs, found);
  tavrin::bench::print_ratio("folder walk, " + std::to_string(entries) + " entries", walk,
                             "find -iname '*.pdf'", find, "ms", 1.5);
  fs::remove_all(root);
  return found == pdfs ? 0 : 1;
}
