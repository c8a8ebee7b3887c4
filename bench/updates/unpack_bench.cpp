// Installing a 100 MiB update archive against GNU tar unpacking the same file, in one run:
//   ours: read the archive, unpack it through the entry checks into a staging folder, flush it,
//   exchange it with the install folder and remove the old tree;
//   baseline: `minisign -V` then `tar xzf` into a fresh folder, and the same followed by `sync`
//   (ours flushes the new tree before it takes its name; tar does not).
// The verification inside ours is the updater's, measured beside it once that is in the tree;
// here `minisign -V` stands in for it on both sides, so the ratio is the unpacking's.
// Run from a Release build folder: bench/updates/bench_updates_unpack
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support_headless/headless_fixture.hpp"
#include "updates/install_folder.hpp"
#include "updates/install_transaction.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool run(const std::string& command) {
  if (std::system(command.c_str()) == 0) return true;
  std::fprintf(stderr, "command failed: %s\n", command.c_str());
  return false;
}

// Half random, half repeated, like a program and its data: gzip halves it.
void write_blob(const fs::path& path, std::size_t size, std::mt19937_64& rng) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::string block(4096, 'x');
  for (std::size_t written = 0; written < size; written += block.size()) {
    for (std::size_t i = 0; i < 2048; i += 8) {
      const auto v = rng();
      std::memcpy(block.data() + i, &v, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
  }
}

void make_tree(const fs::path& root, const char* version) {
  std::mt19937_64 rng(42);
  fs::create_directories(root / "bin");
  std::ofstream(root / tavrin::updates::kInstallMarkerName)
      << tavrin::updates::kInstallMarkerLine << "\nversion=" << version << "\n";
  write_blob(root / "bin/tavrin-desktop", 40u << 20, rng);
  fs::permissions(root / "bin/tavrin-desktop", fs::perms(0755));
  for (int i = 0; i < 400; ++i)
    write_blob(root / "share/data" / std::to_string(i % 20) / ("part" + std::to_string(i)),
               400u << 10, rng);
}

std::vector<std::uint8_t> read_all(const fs::path& p) {
  std::vector<std::uint8_t> bytes(fs::file_size(p));
  std::ifstream(p, std::ios::binary)
      .read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  tavrin::testing::TempFolder tmp;
  const fs::path source = tmp.path() / "source";
  const fs::path archive = tmp.path() / "update.tar.gz";
  make_tree(source, "0.2.0");
  if (!run("tar -C '" + source.string() + "' -czf '" + archive.string() + "' .")) return 1;
  if (!run("minisign -G -W -p '" + (tmp.path() / "k.pub").string() + "' -s '" +
           (tmp.path() / "k.sec").string() + "' >/dev/null") ||
      !run("minisign -S -s '" + (tmp.path() / "k.sec").string() + "' -m '" + archive.string() +
           "' >/dev/null"))
    return 1;
  const std::string verify =
      "minisign -Vq -p '" + (tmp.path() / "k.pub").string() + "' -m '" + archive.string() + "'";
  std::printf("archive: %.1f MiB, unpacking to %.1f MiB in %d files\n",
              static_cast<double>(fs::file_size(archive)) / (1 << 20), 200.0, 402);

  std::vector<double> ours, tar, tar_sync;
  for (int round = 0; round < 5; ++round) {
    const fs::path root = tmp.path() / "apps/tavrin";
    fs::remove_all(tmp.path() / "apps");
    fs::create_directories(root / "bin");
    std::ofstream(root / tavrin::updates::kInstallMarkerName)
        << tavrin::updates::kInstallMarkerLine << "\n";
    std::ofstream(root / "bin/tavrin-desktop") << "old";
    fs::permissions(root / "bin/tavrin-desktop", fs::perms(0755));
    run("sync");
    auto start = Clock::now();
    if (!run(verify)) return 1;
    const auto verified = Clock::now();
    auto bytes = read_all(archive);
    const auto read = Clock::now();
    auto installed = tavrin::updates::install_update_archive(bytes, root, "0.2.0");
    ours.push_back(seconds_since(start));
    std::printf("  round %d: verify %.3f s, read %.3f s, install %.3f s\n", round,
                std::chrono::duration<double>(verified - start).count(),
                std::chrono::duration<double>(read - verified).count(), seconds_since(read));
    if (!installed) {
      std::fprintf(stderr, "install failed: %s\n", installed.error().c_str());
      return 1;
    }

    for (int with_sync = 0; with_sync < 2; ++with_sync) {
      const fs::path out = tmp.path() / ("tar-" + std::to_string(with_sync));
      fs::remove_all(out);
      fs::create_directories(out);
      run("sync");
      start = Clock::now();
      if (!run(verify) || !run("tar -C '" + out.string() + "' -xzf '" + archive.string() + "'" +
                               (with_sync ? " && sync" : "")))
        return 1;
      (with_sync ? tar_sync : tar).push_back(seconds_since(start));
    }
  }
  const double o = median(ours), t = median(tar), ts = median(tar_sync);
  std::printf("verify + install (median of 5)\n");
  std::printf("  ours %.3f s   minisign -V + tar xzf %.3f s   ratio %.2fx (target <= 1.2x)\n", o, t,
              o / t);
  std::printf("  against minisign -V + tar xzf + sync %.3f s: ratio %.2fx\n", ts, o / ts);
  return 0;
}
