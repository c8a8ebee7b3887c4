#pragma once
// Replaces an install folder with the content of a verified update archive, atomically: the
// archive is unpacked into a fresh staging folder beside the install root, checked, and swapped
// in with one exchange of names; the old tree is removed afterwards. An interruption at any point
// leaves the old complete install or the new complete one, plus leftovers that
// clear_install_leftovers removes at the next start.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "support/expected.hpp"
#include "updates/archive_extract.hpp"

namespace tavrin::updates {

// The moments of an install that matter after a crash.
enum class InstallPoint {
  StagingCreated,
  HalfExtracted,  // called after every entry; the hook picks its moment
  BeforeExchange,
  AfterExchange,
  RemovingOldTree,  // called after every removed entry of the old tree
};

struct InstallOptions {
  ArchiveLimits limits;
  // Whether renameat2(RENAME_EXCHANGE) may be tried; off, the fallback of renaming aside runs.
  bool use_exchange = true;
  std::function<void(InstallPoint)> hook;
};

// Installs `archive` (already verified) over the install folder `root`. The unpacked tree's marker
// must name exactly `version`, the version the manifest offered: a signature binds the bytes, not
// the manifest's claim about them. On every failure before the exchange, the install folder is
// unchanged and nothing of the archive remains.
support::Status install_update_archive(std::span<const std::uint8_t> archive,
                                       const std::filesystem::path& root, std::string_view version,
                                       const InstallOptions& options = {});

}  // namespace tavrin::updates
