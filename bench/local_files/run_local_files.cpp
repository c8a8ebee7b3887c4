// A picked 100 MiB file read into the page through the program against a bare custom-scheme
// transfer of the same bytes, and a streamed 100 MiB save through the page against cp(1). Prints
// the best of three reads of each, the save against cp (and cp followed by sync of the copy, since
// the save flushes its file before it lands), and the main thread's longest block per chunk.
// Run from a Release build folder:
//   xvfb-run -a dbus-run-session -- bench/local_files/bench_local_files
//     bench/local_files/local_files_program_probe bench/local_files/local_files_bare_webkit
//   (one command line)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
constexpr std::size_t kBytes = 100u << 20;

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs `command` and answers the JSON of its "result " line.
json result_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  const auto at = out.find("result ");
  if (at == std::string::npos) return {{"error", "no result from " + command}};
  return json::parse(out.substr(at + 7, out.find('\n', at) - at - 7), nullptr, false);
}

double best(const json& reads) {
  double b = 1e300;
  for (const auto& r : reads) b = std::min(b, r.get<double>());
  return b;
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

  const json bare = result_of(quote(argv[2]) + " " + quote(file.string()) + " 2>/dev/null");
  const std::string env = "env HOME=" + quote((root / "home").string()) +
                          " XDG_CONFIG_HOME=" + quote((root / "config").string()) +
                          " XDG_DATA_HOME=" + quote((root / "data").string()) +
                          " XDG_STATE_HOME=" + quote((root / "state").string()) + " ";
  const json program = result_of(env + quote(argv[1]) + " " + quote(file.string()) + " " +
                                 quote(target.string()) + " 2>/dev/null");
  if (bare.contains("error") || program.contains("error") || !bare.is_object() ||
      !program.is_object()) {
    std::fprintf(stderr, "bare: %s\nprogram: %s\n", bare.dump().c_str(), program.dump().c_str());
    return 1;
  }
  const bool identical =
      fs::file_size(target) == kBytes &&
      std::system(("cmp -s " + quote(file.string()) + " " + quote(target.string())).c_str()) == 0;

  const fs::path copy = root / "copy.pdf";
  const double cp_ms = best_of_three("cp " + quote(file.string()) + " " + quote(copy.string()));
  const double cp_sync_ms =
      best_of_three("cp " + quote(file.string()) + " " + quote(copy.string()) + " && sync " +
                    quote(copy.string()));

  const double read_program = best(program["reads"]);
  const double read_bare = best(bare["reads"]);
  const double save = program["saveMs"].get<double>();
  std::printf(
      "read 100 MiB into the page: program %.1f ms, bare custom scheme %.1f ms, "
      "ratio %.2f (target <= 1.5)\n",
      read_program, read_bare, read_program / read_bare);
  std::printf(
      "streamed 100 MiB save (%d chunks, %s): program %.1f ms, cp %.1f ms, ratio %.2f; "
      "cp + sync %.1f ms, ratio %.2f\n",
      program["chunks"].get<int>(), identical ? "byte-identical" : "DIFFERS", save, cp_ms,
      save / cp_ms, cp_sync_ms, save / cp_sync_ms);
  std::printf("main thread per chunk: longest %.2f ms, mean %.2f ms\n",
              program["chunkLongestMs"].get<double>(), program["chunkMeanMs"].get<double>());
  fs::remove_all(root);
  return identical ? 0 : 1;
}
