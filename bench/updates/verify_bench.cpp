// Verifying a 100 MiB update archive: the program's check (read the key and the signature text,
// verify the archive's bytes, which a download leaves in memory) against `minisign -V` on the
// same file, median of several rounds each, ratio printed (target at most 1.0x). Reading the file
// into fresh memory is timed once on its own: on a busy machine faulting in 100 MiB of new pages
// costs more than hashing them, and a download pays that cost while it receives the archive, not
// when it is verified. The archive and a key pair made with `minisign -G` live in a temporary
// folder made and removed here.
// Run from a Release build folder: bench/updates/bench_updates_verify [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "fixtures/update_server/minisign_tool.hpp"
#include "support_headless/headless_fixture.hpp"
#include "updates/minisign.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace t = tavrin::testing;
namespace minisign = tavrin::updates::minisign;

constexpr std::size_t kArchiveBytes = 100u * 1024 * 1024;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The archive into memory in one read, as a download leaves it.
std::vector<std::uint8_t> read_whole(const fs::path& file) {
  std::vector<std::uint8_t> bytes(fs::file_size(file));
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return {};
  const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  bytes.resize(n);
  return bytes;
}

bool verify_as_the_program_does(const fs::path& pub, const std::vector<std::uint8_t>& bytes,
                                const fs::path& sig) {
  auto key = minisign::read_public_key(t::read_file(pub));
  auto signature = minisign::read_signature(t::read_file(sig));
  if (!key || !signature) return false;
  return static_cast<bool>(minisign::verify(*key, *signature, bytes));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  t::TempFolder temp;
  const auto keys = t::minisign_generate(temp.path(), "bench");
  const auto archive = temp.path() / "archive.tar.gz";
  {
    std::string bytes(kArchiveBytes, '\0');
    std::mt19937_64 rng(17);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const auto v = rng();
      std::copy_n(reinterpret_cast<const char*>(&v), 8, bytes.data() + i);
    }
    t::write_file(archive, bytes);
  }
  const auto sig = temp.path() / "archive.tar.gz.minisig";
  if (!t::minisign_sign(keys, archive, sig, "timestamp:1700000000")) {
    std::fprintf(stderr, "minisign -S failed\n");
    return 1;
  }

  auto start = Clock::now();
  const auto bytes = read_whole(archive);
  const double read_once = seconds_since(start);

  std::vector<double> ours, tool;
  // Warm the page cache for the tool, then alternate so load changes hit both alike.
  (void)t::minisign_verify(keys.public_key, archive, sig, true);
  for (int i = 0; i < rounds; ++i) {
    start = Clock::now();
    if (!verify_as_the_program_does(keys.public_key, bytes, sig)) {
      std::fprintf(stderr, "our verification failed\n");
      return 1;
    }
    ours.push_back(seconds_since(start));
    start = Clock::now();
    if (!t::minisign_verify(keys.public_key, archive, sig, true)) {
      std::fprintf(stderr, "minisign -V failed\n");
      return 1;
    }
    tool.push_back(seconds_since(start));
  }
  const double a = median(ours), b = median(tool);
  std::printf(
      "verify 100 MiB archive: program %.3f s, minisign -V %.3f s, ratio %.2fx "
      "(target <= 1.0x, median of %d); reading it into fresh memory once: %.3f s\n",
      a, b, a / b, rounds, read_once);
  return 0;
}
