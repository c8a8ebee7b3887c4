// Update archives: tar headers, names and link targets as the input gives them (plain or
// gzip-compressed), unpacked by the install's extraction into a throwaway staging folder beside
// a folder that stands for the rest of the disk. Whether the archive is accepted or refused,
// nothing may appear or change outside the staging folder, nothing inside may point or link out
// of it, no setuid, setgid or special file may be made, and the entry and size limits hold.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "fuzzing.hpp"
#include "updates/archive_extract.hpp"

namespace fs = std::filesystem;
namespace updates = tavrin::updates;
using tavrin::fuzzing::require;

namespace {

constexpr std::string_view kKept = "kept";

// Made once per run and removed at its end: root/stage is unpacked into, root/outside/kept must
// stay as it is.
struct Scratch {
  fs::path root;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "tavrin-fuzz-archive-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "a scratch folder");
    root = fs::canonical(pattern);
    fs::create_directory(outside());
    std::ofstream(outside() / "kept") << kKept;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path stage() const { return root / "stage"; }
  fs::path outside() const { return root / "outside"; }
};

const Scratch& scratch() {
  static const Scratch s;
  return s;
}

bool within(const fs::path& path, const fs::path& folder) {
  const auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void check_outside_untouched() {
  const auto& s = scratch();
  std::size_t beside = 0;
  for (const auto& entry : fs::directory_iterator(s.root)) {
    require(entry.path() == s.stage() || entry.path() == s.outside(),
            "nothing appears beside the staging folder");
    ++beside;
  }
  require(beside == 2, "the folders beside stay");
  std::size_t kept = 0;
  for (const auto& entry : fs::directory_iterator(s.outside())) {
    require(entry.path().filename() == "kept", "nothing appears outside");
    ++kept;
  }
  require(kept == 1, "the file outside stays");
  struct stat st {};
  require(
      ::lstat((s.outside() / "kept").c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1,
      "the file outside is the same plain file");
  require(read_file(s.outside() / "kept") == kKept, "the file outside is unchanged");
}

// Answers the bytes of regular files in the staging folder.
std::uint64_t check_staged_tree() {
  const fs::path stage = scratch().stage();
  std::uint64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(stage)) {
    struct stat st {};
    require(::lstat(entry.path().c_str(), &st) == 0, "an unpacked entry can be looked at");
    require(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode),
            "only files, folders and symbolic links are made");
    require((st.st_mode & (S_ISUID | S_ISGID)) == 0, "no setuid or setgid bit is set");
    if (S_ISREG(st.st_mode)) {
      require(st.st_nlink == 1, "no file is a hard link");
      bytes += static_cast<std::uint64_t>(st.st_size);
    }
    if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      const auto resolved = fs::weakly_canonical(entry.path(), ec);
      if (!ec) require(within(resolved, stage), "a link resolves inside the staging folder");
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& s = scratch();
  std::error_code ec;
  fs::remove_all(s.stage(), ec);
  require(fs::create_directory(s.stage()), "an empty staging folder");

  updates::ExtractOptions options;
  options.limits = {.max_entries = 16, .max_unpacked_bytes = 8192};
  std::uint64_t most_entries = 0;
  options.after_entry = [&](std::uint64_t entries) { most_entries = entries; };
  (void)updates::extract_update_archive(std::span(data, size), s.stage(), "0.2.0", options);

  require(most_entries <= options.limits.max_entries, "the entry limit holds");
  require(check_staged_tree() <= options.limits.max_unpacked_bytes, "the size limit holds");
  check_outside_untouched();
  return 0;
}
