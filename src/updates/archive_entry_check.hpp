#pragma once
// The rules every entry of an update archive must pass before anything of it reaches the disk.
// A plain function over the entry's metadata, so it can be driven without an archive.
#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "support/expected.hpp"

namespace tavrin::updates {

enum class ArchiveEntryKind { Regular, Directory, Symlink, Hardlink, Other };

struct ArchiveEntryInfo {
  std::string_view path;
  ArchiveEntryKind kind = ArchiveEntryKind::Regular;
  mode_t mode = 0644;  // permission bits as stored, setuid/setgid/sticky included
  std::int64_t size = 0;
  std::string_view link_target;  // symlink or hard-link target
};

struct ArchiveLimits {
  std::uint64_t max_entries = 50'000;
  std::uint64_t max_unpacked_bytes = 4ull << 30;
};

// What the checks remember between the entries of one archive.
struct ArchiveCheckState {
  std::uint64_t entries = 0;
  std::uint64_t unpacked_bytes = 0;
  std::set<std::string, std::less<>> symlinks;  // normalised paths of the links seen so far
  std::set<std::string, std::less<>> paths;     // normalised paths of every entry so far
};

// Checks one entry and counts it. Answers the entry's normalised relative path ("./", empty and
// "." components dropped; empty for the archive's root folder), or why it is refused.
support::Expected<std::string> check_archive_entry(const ArchiveEntryInfo& entry,
                                                   ArchiveCheckState& state,
                                                   const ArchiveLimits& limits);

// Counts `bytes` more of unpacked data against the cap (the data itself, beyond what the header
// announced, in case a reader yields more).
support::Status count_unpacked_bytes(std::uint64_t bytes, ArchiveCheckState& state,
                                     const ArchiveLimits& limits);

}  // namespace tavrin::updates
