// Walks a generated tree of 100,000 entries (folders, PDFs in mixed letter case, other files,
// hidden entries) the way a folder pick does, and runs `find <root> -iname '*.pdf'` on the same
// tree; prints the best of several runs of each, warm and taken in turns, and their ratio.
// find's own start-up (the shell, exec, loading its libraries) is no part of a walk, so the
// same command on an empty folder is timed in the same rounds and taken off find's figure.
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
double time_ms(F run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void run_find(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "find failed\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t entries = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  const fs::path root = fs::temp_directory_path() / ("tavrin-walk-" + std::to_string(::getpid()));
  const std::size_t pdfs = make_tree(root, entries);

  const fs::path empty = root.string() + "-empty";
  fs::create_directories(empty);

  std::size_t found = 0;
  const auto walk_once = [&] {
    found = tavrin::native_file_dialogs::collect_folder_pdfs(root, UINT64_MAX).size();
  };
  const auto find_in = [](const fs::path& folder) {
    return "find '" + folder.string() + "' -iname '*.pdf' > /dev/null";
  };
  const std::string find_tree = find_in(root);
  const std::string find_empty = find_in(empty);
  // The first walk maps the memory the later ones reuse; it is shown, not counted.
  const double first_walk = time_ms(walk_once);
  double walk = 1e300;
  double find = 1e300;
  double start_up = 1e300;
  for (int round = 0; round < 7; ++round) {
    walk = std::min(walk, time_ms(walk_once));
    find = std::min(find, time_ms([&] { run_find(find_tree); }));
    start_up = std::min(start_up, time_ms([&] { run_find(find_empty); }));
  }
  std::printf("entries %zu, visible PDFs %zu, walk kept %zu; first walk %.1f ms\n", entries, pdfs,
              found, first_walk);
  std::printf("find -iname '*.pdf' %.1f ms, of which start-up %.1f ms\n", find, start_up);
  tavrin::bench::print_ratio("folder walk, " + std::to_string(entries) + " entries", walk,
                             "find -iname '*.pdf' without its start-up", find - start_up, "ms",
                             1.5);
  fs::remove_all(empty);
  fs::remove_all(root);
  return found == pdfs ? 0 : 1;
}
