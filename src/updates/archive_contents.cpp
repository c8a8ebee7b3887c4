/*
 * Gathers, in one pass over an archive's entries, the text of the install marker and whether the
 * program is there, and judges both at the end. Each entry decides whether the data blocks after
 * it are kept, so the calls must follow the archive's order, with finish last.
 */
#include "updates/archive_contents.hpp"

#include <sys/stat.h>

#include "updates/install_folder.hpp"

namespace tavrin::updates {
namespace {

// Enough for the marker's lines; the rest of a larger file is not read.
constexpr std::size_t kMarkerLimit = 4096;

}  // namespace

void ArchiveContents::entry(std::string_view normalized, const ArchiveEntryInfo& info) {
  const bool regular = info.kind == ArchiveEntryKind::Regular;
  in_marker_ = regular && normalized == kInstallMarkerName;
  if (in_marker_) {
    marker_seen_ = true;
    marker_.clear();
  }
  // A folder of this name, or a file without the owner's execute bit, does not count as the
  // program.
  if (normalized == kInstalledProgram) program_seen_ = regular && (info.mode & S_IXUSR) != 0;
}

void ArchiveContents::data(std::span<const std::uint8_t> block) {
  if (!in_marker_ || marker_.size() >= kMarkerLimit) return;
  // Fills up to the limit exactly: with 4000 bytes held, a block of 500 adds only 96.
  const std::size_t n = std::min(block.size(), kMarkerLimit - marker_.size());
  marker_.append(reinterpret_cast<const char*>(block.data()), n);
}

support::Expected<std::string> ArchiveContents::finish() const {
  const std::string not_install = "the update archive is no Tavrin Desktop install: ";
  if (!marker_seen_ || !is_install_marker(marker_))
    return support::unexpected(not_install + "it holds no Tavrin Desktop marker file \"" +
                               std::string(kInstallMarkerName) + "\"");
  if (!program_seen_)
    return support::unexpected(not_install + "it holds no executable program \"" +
                               std::string(kInstalledProgram) + "\"");
  return install_marker_version(marker_);
}

}  // namespace tavrin::updates
