/*
 * Builds update archives in memory and install folders on disk, and turns a folder into text that
 * tests can compare. The small makers return entries, install_entries puts a complete install
 * before a test's own extras, and tar_gz writes the list through libarchive in the order given.
 * make_install lays out the same marker, program and notes directly as the install to be updated.
 * A test usually takes tree_fingerprint before and after an install and compares the two strings.
 */
#pragma once
// Update archives made in memory, install folders on a real temporary file system, and a
// fingerprint of a whole tree to compare before and after.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support_headless/headless_fixture.hpp"
#include "updates/archive_entry_check.hpp"
#include "updates/install_folder.hpp"

namespace tavrin::updates::testing {

namespace fs = std::filesystem;
using tavrin::testing::TempFolder;

// Which fields count depends on the kind: content and declared_size are written for regular files,
// link for both kinds of link, and type_bits for Other.
struct Entry {
  std::string path;
  ArchiveEntryKind kind = ArchiveEntryKind::Regular;
  mode_t mode = 0644;
  std::string content;
  std::string link;                 // symlink or hard-link target
  unsigned type_bits = 0;           // AE_IFCHR, AE_IFIFO, ... for ArchiveEntryKind::Other
  std::int64_t declared_size = -1;  // the header's size when it should differ from the content
};

inline Entry file(std::string path, std::string content, mode_t mode = 0644) {
  return {std::move(path), ArchiveEntryKind::Regular, mode, std::move(content), {}};
}
inline Entry folder(std::string path) {
  return {std::move(path), ArchiveEntryKind::Directory, 0755, {}, {}};
}
inline Entry symlink(std::string path, std::string target) {
  return {std::move(path), ArchiveEntryKind::Symlink, 0777, {}, std::move(target)};
}

// The marker and program of an install of `version`, plus `extra`.
inline std::vector<Entry> install_entries(const std::string& version,
                                          std::vector<Entry> extra = {}) {
  // Folders come before the files they hold, and the extras come last, so a test can add entries
  // that build on the base install or clash with it.
  std::vector<Entry> entries{
      folder("./"),
      file("./" + std::string(kInstallMarkerName),
           std::string(kInstallMarkerLine) + "\nversion=" + version + "\n"),
      folder("./bin"),
      file("./bin/tavrin-desktop", "#!/bin/sh\necho " + version + "\n", 0755),
      folder("./share"),
      file("./share/notes.txt", "release " + version + "\n"),
  };
  for (auto& e : extra) entries.push_back(std::move(e));
  return entries;
}

// A gzip-compressed ustar/pax archive of `entries`, in order.
inline std::vector<std::uint8_t> tar_gz(const std::vector<Entry>& entries) {
  // The buffer of 64 MiB (67,108,864 bytes) must hold the whole compressed archive; libarchive
  // writes into it and counts the bytes in used.
  std::vector<std::uint8_t> out(64 << 20);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // A last block of one byte means that the end of the output is not padded to a full block.
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    // The mask keeps the setuid, setgid and sticky bits along with the permissions, so a mode such
    // as 04755 reaches the header for the installer to judge.
    archive_entry_set_perm(entry, e.mode & 07777);
    // A fixed time keeps the clock out of the archive's content.
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.kind) {
      case ArchiveEntryKind::Regular:
        archive_entry_set_filetype(entry, AE_IFREG);
        // Any declared size from 0 up replaces the real one, so a header can claim a size that its
        // content does not have; -1 means the content's own length.
        archive_entry_set_size(entry, e.declared_size >= 0
                                          ? e.declared_size
                                          : static_cast<std::int64_t>(e.content.size()));
        break;
      case ArchiveEntryKind::Directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntryKind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.link.c_str());
        break;
      case ArchiveEntryKind::Hardlink:
        // A tar hard link is written as a regular file with a link target; it gets no size, and no
        // data follows it.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.link.c_str());
        break;
      case ArchiveEntryKind::Other:
        archive_entry_set_filetype(entry, e.type_bits);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == ArchiveEntryKind::Regular && !e.content.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  // The count is final only after the close, which flushes what the compressor still holds;
  // trimming earlier would cut off the end of the archive.
  out.resize(used);
  return out;
}

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A marked install folder of `version` at `root`.
inline void make_install(const fs::path& root, const std::string& version) {
  fs::create_directories(root / "bin");
  write_text(root / kInstallMarkerName,
             std::string(kInstallMarkerLine) + "\nversion=" + version + "\n");
  write_text(root / "bin/tavrin-desktop", "#!/bin/sh\necho " + version + "\n");
  // A file made by an output stream has no execute bits, so the program gets them here.
  fs::permissions(root / "bin/tavrin-desktop", fs::perms(0755));
  write_text(root / "share/notes.txt", "release " + version + "\n");
}

// Every entry under `root` with its kind, permission bits and content or link target.
inline std::string tree_fingerprint(const fs::path& root) {
  // The map puts the lines in key order, since a directory iterator gives no fixed order and equal
  // trees must give equal text.
  std::map<std::string, std::string> lines;
  // symlink_status does not follow a link, so a root that is a dangling link still counts as
  // present. The marker text sets a missing root apart from an empty one, whose fingerprint is an
  // empty string.
  if (!fs::exists(fs::symlink_status(root))) return "<missing>";
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    // lstat describes a link itself and not its target, so links reach their own branch below.
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::ostringstream line;
    line << std::oct << (st.st_mode & 07777) << std::dec << " ";
    if (S_ISLNK(st.st_mode)) {
      line << "link " << fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      line << "dir";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::string content((std::istreambuf_iterator<char>(in)), {});
      // std::hash is only sure to repeat its values within one run of the program, so fingerprints
      // are for comparing inside a test, not for storing as expected text.
      line << "file " << std::hash<std::string>{}(content) << " " << content.size();
    }
    lines[rel] = line.str();
  }
  std::string all;
  for (auto& [k, v] : lines) all += k + " " + v + "\n";
  return all;
}

// Lists the direct children only, sorted so that the result can be compared with a fixed list.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tavrin::updates::testing
