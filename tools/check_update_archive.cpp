// tavrin-check-update-archive ARCHIVE
//
// Reads an update archive through the updater's own checks, without unpacking it. When the
// updater would install it, prints the version its marker names (the only version a manifest may
// offer it as) and exits 0; otherwise exits 1 with the reason on standard error. The publishing
// script runs it on what it packed, so it never signs what every user's updater would refuse.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/semver.hpp"
#include "updates/archive_extract.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ARCHIVE\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s cannot be read\n", argv[1]);
    return 1;
  }
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  auto version = tavrin::updates::check_update_archive(bytes);
  if (!version) {
    std::fprintf(stderr, "%s\n", version.error().c_str());
    return 1;
  }
  if (version->empty()) {
    std::fprintf(
        stderr,
        "the update archive's marker names no version (a line version=MAJOR.MINOR.PATCH)\n");
    return 1;
  }
  // A manifest's version is a strict semantic version, so no manifest could offer any other.
  if (!tavrin::support::SemVer::parse(*version)) {
    std::fprintf(stderr,
                 "the marker's version line names \"%s\", which is not a strict semantic version "
                 "(version=MAJOR.MINOR.PATCH)\n",
                 version->c_str());
    return 1;
  }
  std::printf("%s\n", version->c_str());
  return 0;
}
