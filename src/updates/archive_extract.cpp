/*
 * Walks a gzip-compressed tar in memory with libarchive and, when given a folder, writes its
 * entries there. Unpacking and checking run the same loop: each header passes check_archive_entry,
 * goes to the contents record and is then written, followed by its data. Whether the archive is an
 * install folder, and of which version, is known only after the last entry, so a refusal can come
 * when files are already on disk.
 */
#include "updates/archive_extract.hpp"

#include "updates/archive_contents.hpp"
#include "updates/install_folder.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>

namespace tavrin::updates {
namespace {

using support::unexpected;

// The reader and the disk writer need different libarchive calls to free them, hence two deleters;
// through them every early return releases both handles.
struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

ArchiveEntryKind kind_of(archive_entry* entry) {
  // Asked first because a hard link can also carry the file type of a regular file, and would then
  // pass as one.
  if (archive_entry_hardlink(entry)) return ArchiveEntryKind::Hardlink;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      return ArchiveEntryKind::Regular;
    case AE_IFDIR:
      return ArchiveEntryKind::Directory;
    case AE_IFLNK:
      return ArchiveEntryKind::Symlink;
    default:
      return ArchiveEntryKind::Other;
  }
}

std::string archive_error(archive* a, const char* what) {
  const char* text = archive_error_string(a);
  // libarchive may have no text for an error, and a std::string must not be built from a null
  // pointer.
  return std::string(what) + ": " + (text ? text : "unknown archive error");
}

// Reads every entry through the checks; writes them below `folder` unless it is null. Answers
// the marker's version.
support::Expected<std::string> walk_update_archive(std::span<const std::uint8_t> bytes,
                                                   const std::filesystem::path* folder,
                                                   const ExtractOptions& options) {
  std::unique_ptr<archive, ReadCloser> in(archive_read_new());
  // Without a folder this stays null, and each writing step below is skipped on that account.
  std::unique_ptr<archive, WriteCloser> out(folder ? archive_write_disk_new() : nullptr);
  if (!in || (folder && !out))
    return unexpected(std::string("the archive reader cannot be created"));
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Entry names are joined to `folder` after our checks, so the absolute-path refusal is ours;
  // libarchive still refuses "..", writing through links, and leaves owners alone.
  const int flags = ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                    ARCHIVE_EXTRACT_NO_OVERWRITE | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME;
  if (out) archive_write_disk_set_options(out.get(), flags);
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return unexpected(archive_error(in.get(), "the update archive cannot be read"));

  ArchiveCheckState state;
  ArchiveContents contents;
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // A warning still yields a usable entry, which then has to pass the checks like any other.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      return unexpected(archive_error(in.get(), "the update archive is damaged"));
    const char* name = archive_entry_pathname(entry);
    const char* link = archive_entry_symlink(entry);
    if (!link) link = archive_entry_hardlink(entry);
    // The path and link target are views into text held by the entry, valid only until that text
    // is changed or the next header is read.
    ArchiveEntryInfo info{
        .path = name ? name : "",
        .kind = kind_of(entry),
        .mode = static_cast<mode_t>(archive_entry_perm(entry)) |
                static_cast<mode_t>(archive_entry_mode(entry) & (S_ISUID | S_ISGID | S_ISVTX)),
        .size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0,
        .link_target = link ? link : "",
    };
    auto relative = check_archive_entry(info, state, options.limits);
    if (!relative) return unexpected("the update archive is refused: " + relative.error());
    // Only a folder can get here with an empty path, so no data is skipped.
    if (relative->empty()) continue;  // the root folder itself: the staging folder stands for it
    contents.entry(*relative, info);
    if (out) {
      const std::string target = (*folder / *relative).string();
      // Replaces the name that info.path views, so after this call only info.kind and info.size
      // may be used.
      archive_entry_set_pathname(entry, target.c_str());
      // Drops the sticky bit, the one special bit that check_archive_entry lets through.
      archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
      archive_entry_set_uid(entry, 0);
      archive_entry_set_gid(entry, 0);
      if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
        return unexpected(archive_error(out.get(), "an archive entry cannot be written"));
    }
    if (info.kind == ArchiveEntryKind::Regular) {
      std::uint64_t written = 0;
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        rc = archive_read_data_block(in.get(), &block, &size, &offset);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK)
          return unexpected(archive_error(in.get(), "the update archive is damaged"));
        written += size;
        // The announced size was counted with the header, so only data beyond it is counted here,
        // by whole blocks. With 100 bytes announced and blocks of 80 and 40, the first adds
        // nothing and the second adds all 40, making 140.
        if (written > static_cast<std::uint64_t>(info.size)) {
          if (auto st = count_unpacked_bytes(size, state, options.limits); !st)
            return unexpected("the update archive is refused: " + st.error());
        }
        // Runs with or without a folder, so the marker's text is gathered in both modes.
        contents.data({static_cast<const std::uint8_t*>(block), size});
        if (out && archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
          return unexpected(archive_error(out.get(), "an archive entry cannot be written"));
      }
    }
    if (out && archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return unexpected(archive_error(out.get(), "an archive entry cannot be written"));
    if (options.after_entry) options.after_entry(state.entries);
  }
  // Closed explicitly because closing can fail, for instance on delayed folder permissions and
  // times, and the deleter would ignore the result.
  if (out && archive_write_close(out.get()) != ARCHIVE_OK)
    return unexpected(archive_error(out.get(), "the unpacked files cannot be finished"));
  return contents.finish();
}

}  // namespace

support::Status extract_update_archive(std::span<const std::uint8_t> bytes,
                                       const std::filesystem::path& folder,
                                       std::string_view version, const ExtractOptions& options) {
  auto holds = walk_update_archive(bytes, &folder, options);
  if (!holds) return unexpected(std::move(holds).error());
  // Compared only after everything is unpacked, so a mismatch leaves a complete tree in the
  // folder.
  if (*holds != version) return unexpected(archive_version_mismatch(*holds, version));
  return {};
}

// The null folder selects reading only; no after_entry callback is set.
support::Expected<std::string> check_update_archive(std::span<const std::uint8_t> bytes,
                                                    const ArchiveLimits& limits) {
  return walk_update_archive(bytes, nullptr, {.limits = limits});
}

}  // namespace tavrin::updates
