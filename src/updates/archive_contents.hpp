#pragma once
// What an update archive must hold as a whole, learnt from its entries as they pass: the marker
// at its top, naming the version the archive is offered as, and an executable program. The
// unpacking and the publishing tool's check share it, so both refuse the same archives.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/expected.hpp"
#include "updates/archive_entry_check.hpp"

namespace tavrin::updates {

class ArchiveContents {
 public:
  // An entry that passed check_archive_entry, by its normalised path.
  void entry(std::string_view normalized, const ArchiveEntryInfo& info);
  // A block of the data of the entry last given.
  void data(std::span<const std::uint8_t> block);
  // After the last entry: the version the marker names (empty when none), when the archive is an
  // install folder.
  support::Expected<std::string> finish() const;

 private:
  bool in_marker_ = false;
  bool marker_seen_ = false;
  bool program_seen_ = false;
  std::string marker_;
};

}  // namespace tavrin::updates
