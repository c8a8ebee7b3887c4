/*
 * Decides from an entry's metadata whether it may be unpacked, and answers its normalised path.
 * Each call tests the entry against what earlier calls left in the shared state: paths, symbolic
 * links and totals. One state must therefore serve one whole archive, with the entries given in
 * archive order. A refusal can leave the refused entry already counted or recorded, so the walk
 * should end there.
 */
#include "updates/archive_entry_check.hpp"

#include <sys/stat.h>

#include <vector>

namespace tavrin::updates {
namespace {

using support::unexpected;

// Splits at '/' and drops empty and "." parts, so "./a//b/" gives "a" and "b". The parts are views
// into path and must not outlive it.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

std::string quoted(std::string_view path) { return "\"" + std::string(path) + "\""; }

// A relative link target may climb out of the link's own folder only with leading "..", and no
// further than the archive's root; below that it only descends. Since no entry is written
// through a link, every folder on the way is real, and any link it descends into obeys the same
// rule, so the target resolves inside the tree.
bool link_target_stays_inside(std::string_view target, std::size_t link_depth) {
  std::size_t climbs = 0;
  bool descending = false;
  for (auto part : components(target)) {
    if (part == "..") {
      // A ".." after a name is refused even if the target would stay inside, as in "a/../b": "a"
      // may itself be a link, and then ".." would not lead back here.
      if (descending) return false;
      ++climbs;
    } else {
      descending = true;
    }
  }
  return climbs <= link_depth;
}

}  // namespace

support::Expected<std::string> check_archive_entry(const ArchiveEntryInfo& entry,
                                                   ArchiveCheckState& state,
                                                   const ArchiveLimits& limits) {
  // Counted before the other checks, so the root folder uses up a place as well; exactly
  // max_entries entries are accepted.
  if (++state.entries > limits.max_entries)
    return unexpected("the archive has more than " + std::to_string(limits.max_entries) +
                      " entries");
  if (entry.path.empty()) return unexpected(std::string("an archive entry has no name"));
  if (entry.path.find('\0') != std::string_view::npos)
    return unexpected("the archive entry " + quoted(entry.path) + " has a NUL in its name");
  if (entry.path.front() == '/')
    return unexpected("the archive entry " + quoted(entry.path) + " has an absolute path");

  auto parts = components(entry.path);
  std::string normalized;
  for (auto part : parts) {
    if (part == "..")
      return unexpected("the archive entry " + quoted(entry.path) + " climbs out with \"..\"");
    if (!normalized.empty()) normalized += '/';
    normalized += part;
  }
  // Compares normalised paths, so "a/b" and "./a//b" count as the same entry.
  if (!state.paths.insert(normalized).second)
    return unexpected("the archive entry " + quoted(entry.path) + " is given twice");
  // Nothing is written through a link: it could lead anywhere once its target changes.
  for (std::size_t cut = normalized.find('/'); cut != std::string::npos;
       cut = normalized.find('/', cut + 1)) {
    // Looks up each parent folder but not the entry itself: "a/b/c" tests "a" and "a/b".
    if (state.symlinks.contains(std::string_view(normalized).substr(0, cut)))
      return unexpected("the archive entry " + quoted(entry.path) + " lies behind a symbolic link");
  }

  switch (entry.kind) {
    case ArchiveEntryKind::Regular:
    case ArchiveEntryKind::Directory:
    case ArchiveEntryKind::Symlink:
      break;
    case ArchiveEntryKind::Hardlink:
      return unexpected("the archive entry " + quoted(entry.path) + " is a hard link");
    case ArchiveEntryKind::Other:
      return unexpected("the archive entry " + quoted(entry.path) + " is a device, FIFO or socket");
  }
  // Also ensures that a link has at least one path part, without which parts.size() - 1 below
  // would wrap around.
  if (normalized.empty() && entry.kind != ArchiveEntryKind::Directory)
    return unexpected("the archive entry " + quoted(entry.path) + " names the root folder");
  if (entry.mode & (S_ISUID | S_ISGID))
    return unexpected("the archive entry " + quoted(entry.path) + " is setuid or setgid");

  if (entry.kind == ArchiveEntryKind::Symlink) {
    if (entry.link_target.empty())
      return unexpected("the symbolic link " + quoted(entry.path) + " has no target");
    if (entry.link_target.front() == '/')
      return unexpected("the symbolic link " + quoted(entry.path) + " points to an absolute path");
    // The depth is the number of folders above the link: for "lib/x" it is 1, so "../y" passes and
    // "../../y" is refused.
    if (!link_target_stays_inside(entry.link_target, parts.size() - 1))
      return unexpected("the symbolic link " + quoted(entry.path) +
                        " points outside the install folder");
    state.symlinks.insert(normalized);
  } else if (entry.kind == ArchiveEntryKind::Regular) {
    // Must precede the cast, which would turn a negative size into a huge one.
    if (entry.size < 0)
      return unexpected("the archive entry " + quoted(entry.path) + " has a negative size");
    if (auto st = count_unpacked_bytes(static_cast<std::uint64_t>(entry.size), state, limits); !st)
      return unexpected(st.error());
  }
  return normalized;
}

support::Status count_unpacked_bytes(std::uint64_t bytes, ArchiveCheckState& state,
                                     const ArchiveLimits& limits) {
  // Compares with the room left instead of adding first, so the sum cannot overflow; the min keeps
  // the subtraction from wrapping. With a cap of 100 and 90 counted, 10 more pass and 11 are
  // refused, leaving the total at 90.
  if (bytes > limits.max_unpacked_bytes - std::min(state.unpacked_bytes, limits.max_unpacked_bytes))
    return support::unexpected("the archive unpacks to more than " +
                               std::to_string(limits.max_unpacked_bytes) + " bytes");
  state.unpacked_bytes += bytes;
  return {};
}

}  // namespace tavrin::updates
