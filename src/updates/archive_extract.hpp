#pragma once
// Unpacks a gzip-compressed tar held in memory into an empty folder, entry by entry through the
// checks of archive_entry_check.hpp and archive_contents.hpp and libarchive's own
// secure-extraction flags; or reads it through the same checks without writing anything.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "support/expected.hpp"
#include "updates/archive_entry_check.hpp"

namespace tavrin::updates {

struct ExtractOptions {
  ArchiveLimits limits;
  // Called after each entry is written, with the count so far (tests stop the process here).
  std::function<void(std::uint64_t entries)> after_entry;
};

// `folder` must be an existing, empty folder whose path has no symbolic link in it. The archive
// must be an install folder of exactly `version`. On a refused or broken entry it answers why;
// whatever was written stays in `folder` for the caller to remove.
support::Status extract_update_archive(std::span<const std::uint8_t> archive,
                                       const std::filesystem::path& folder,
                                       std::string_view version,
                                       const ExtractOptions& options = {});

// Reads `archive` through the same checks as extract_update_archive, writing nothing, and answers
// the version its marker names (empty when none): extract_update_archive accepts it exactly as
// that version, as far as its content decides.
support::Expected<std::string> check_update_archive(std::span<const std::uint8_t> archive,
                                                    const ArchiveLimits& limits = {});

}  // namespace tavrin::updates
