#pragma once
// The install folder the updater replaces: one self-contained folder that `cmake --install` lays
// out, with the program in bin/ and a marker file at its top.
#include <filesystem>
#include <string>
#include <string_view>

#include "support/expected.hpp"

namespace tavrin::updates {

inline constexpr std::string_view kInstallMarkerName = "tavrin-desktop.install";
// The marker's first line; the rest is free (the build writes its version there).
inline constexpr std::string_view kInstallMarkerLine = "Tavrin Desktop install folder";
inline constexpr std::string_view kInstalledProgram = "bin/tavrin-desktop";

// The install root of the program at `executable` (the restart target read at start-up): the
// folder above its bin/ that holds the marker. Answers a text for the user otherwise.
support::Expected<std::filesystem::path> install_root_of(const std::filesystem::path& executable);

// Whether `root` (opened as `root_fd`, or by path) holds the marker and an executable program,
// neither a symbolic link.
support::Status check_install_folder(int root_fd);

// Names beside the install root of the work an install leaves while it runs.
std::string staging_prefix(std::string_view root_name);
std::string old_tree_prefix(std::string_view root_name);

// Removes what an interrupted install left beside `root`: staging folders and old trees. The
// install root itself is never touched. Answers the first failure (the rest is still tried).
support::Status clear_install_leftovers(const std::filesystem::path& root);

}  // namespace tavrin::updates
