// A picked 100 MiB file read into the page through the program against a bare custom-scheme
// transfer of the same bytes, and a streamed 100 MiB save through the page against a bare
// custom-scheme upload of the same bytes in the same chunks, written to a file and flushed (cp(1)
// and cp followed by sync are printed beside it). Prints the best of three reads of each and the
// main thread's longest and 99th-percentile block per save chunk, and the read beside a loopback
// HTTP fetch of the same bytes into the same page.
// Run from a Release build folder:
//   xvfb-run -a dbus-run-session -- bench/local_files/bench_local_files
//     bench/local_files/local_files_program_probe bench/local_files/local_files_bare_webkit
//   (one command line)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_run.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
constexpr std::size_t kBytes = 100u << 20;

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::vector<double> numbers(const json& values) {
  std::vector<double> out;
  for (const auto& v : values) out.push_back(v.get<double>());
  return out;
}

double best_of_three(const std::string& command) {
  double b = 1e300;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    b = std::min(b,
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  return b;
}

bool same_file(const fs::path& a, const fs::path& b) {
  return fs::exists(b) && fs::file_size(b) == kBytes &&
         std::system(("cmp -s " + quote(a.string()) + " " + quote(b.string())).c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <program probe> <bare webkit>\n", argv[0]);
    return 2;
  }
  char pattern[] = "/tmp/tavrin-local-files-bench-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  const fs::path file = root / "picked.pdf";
  {
    std::string bytes(kBytes, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& b : bytes) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<char>(x);
    }
    std::ofstream(file, std::ios::binary) << bytes;
  }
  const fs::path target = root / "saved.pdf";
  const fs::path uploaded = root / "uploaded.pdf";

  const auto bare = tavrin::bench::result_of(
      argv[2],
      tavrin::bench::launch({argv[2], file.string(), uploaded.string()}, root / "bare", "result "));
  const auto program = tavrin::bench::result_of(
      argv[1], tavrin::bench::launch({argv[1], file.string(), target.string()}, root / "program",
                                     "result "));
  if (!bare || !program) {
    fs::remove_all(root);
    return 1;
  }
  const bool identical = same_file(file, target) && same_file(file, uploaded);

  const fs::path copy = root / "copy.pdf";
  const double cp_ms = best_of_three("cp " + quote(file.string()) + " " + quote(copy.string()));
  const double cp_sync_ms =
      best_of_three("cp " + quote(file.string()) + " " + quote(copy.string()) + " && sync " +
                    quote(copy.string()));

  using tavrin::bench::best;
  const double save = (*program)["saveMs"].get<double>();
  const double read = best(numbers((*program)["reads"]));
  tavrin::bench::print_ratio("read 100 MiB into the page", read, "bare custom scheme",
                             best(numbers((*bare)["reads"])), "ms", 1.5);
  const double http = best(numbers((*program)["httpReads"]));
  std::printf(
      "  beside it: the same bytes fetched over loopback HTTP into the page %.1f ms, the "
      "picked file's read %.2fx of it\n",
      http, read / http);
  tavrin::bench::print_ratio(
      "streamed 100 MiB save, " + std::to_string((*program)["chunks"].get<int>()) + " chunks (" +
          (identical ? "byte-identical" : "DIFFERS") + ")",
      save, "bare custom-scheme upload + fsync", (*bare)["uploadMs"].get<double>(), "ms", 3.0);
  std::printf("  beside it: cp %.1f ms (%.2fx), cp + sync %.1f ms (%.2fx)\n", cp_ms, save / cp_ms,
              cp_sync_ms, save / cp_sync_ms);
  tavrin::bench::print_bound("main thread per save chunk, longest",
                             (*program)["chunkLongestMs"].get<double>(), "ms", 8.0);
  tavrin::bench::print_bound("main thread per save chunk, p99",
                             (*program)["chunkP99Ms"].get<double>(), "ms", 4.0);
  std::printf("  mean %.2f ms\n", (*program)["chunkMeanMs"].get<double>());
  fs::remove_all(root);
  return identical ? 0 : 1;
}
