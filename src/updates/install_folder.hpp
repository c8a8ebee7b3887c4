#pragma once
// The install folder the updater replaces: one self-contained folder that `cmake --install` lays
// out, with the program in bin/ and a marker file at its top.
#include <filesystem>
#include <string>
#include <string_view>

#include "support/expected.hpp"

namespace tavrin::updates {

inline constexpr std::string_view kInstallMarkerName = "tavrin-desktop.install";
// The marker's first line, then "version=" and the version of the program beside it.
inline constexpr std::string_view kInstallMarkerLine = "Tavrin Desktop install folder";
inline constexpr std::string_view kInstallMarkerVersionKey = "version=";
inline constexpr std::string_view kInstalledProgram = "bin/tavrin-desktop";

// The install root of the program at `executable` (the restart target read at start-up): the
// folder above its bin/ that holds the marker. Answers a text for the user otherwise.
support::Expected<std::filesystem::path> install_root_of(const std::filesystem::path& executable);

// Whether `root` (opened as `root_fd`, or by path) holds the marker and an executable program,
// neither a symbolic link.
support::Status check_install_folder(int root_fd);

// Whether `text` is a marker's content: its first line is the marker line.
bool is_install_marker(std::string_view text);
// The version a marker's content names on its "version=" line; empty when it names none.
std::string install_marker_version(std::string_view text);
// The version the marker of the folder `root_fd` names; empty when it names none or is no marker.
std::string installed_version(int root_fd);
// Why an archive whose marker names `holds` (empty: none) does not install the offered version.
std::string archive_version_mismatch(std::string_view holds, std::string_view offered);

// Whether this user can replace the install folder `root_name` of the folder `parent_fd`: both
// writable and searchable. Answers a text for the user otherwise.
support::Status check_install_folder_writable(int parent_fd, const std::string& root_name);

// Whether an update can be installed over the program at `executable` at all: it runs from an
// install folder (install_root_of) that this user can replace. Answers the install root.
support::Expected<std::filesystem::path> replaceable_install_root(
    const std::filesystem::path& executable);

// Names beside the install root of the work an install leaves while it runs.
std::string staging_prefix(std::string_view root_name);
std::string old_tree_prefix(std::string_view root_name);

// Removes what an interrupted install left beside `root`: staging folders and old trees. The
// install root itself is never touched. Answers the first failure (the rest is still tried).
support::Status clear_install_leftovers(const std::filesystem::path& root);

}  // namespace tavrin::updates
