/*
 * Replaces the install folder with the content of an update archive so that a failure up to the
 * swap leaves the old install in place. The archive is unpacked into a staging folder beside the
 * root, checked for marker, program and version, flushed to disk, and only then swapped in by
 * rename. Staging sits in the same parent because a rename cannot cross file systems. The swap
 * exchanges both names where possible and otherwise uses two renames with a way back. Until it is
 * released, the staging guard removes its folder on every return, so each step must know which
 * tree bears that name.
 */
#include "updates/install_transaction.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "updates/install_folder.hpp"
#include "updates/tree_removal.hpp"

namespace tavrin::updates {
namespace {

namespace fs = std::filesystem;
using support::unexpected;

// Not copyable, since two copies would close the same descriptor twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string errno_text() { return std::strerror(errno); }

// The process id and 64 random bits keep runs apart, as in "4242-0badf00d12345678". Ten digits,
// the dash, sixteen hex digits and the terminator need 28 of the 32 bytes.
std::string unique_suffix() {
  std::random_device rd;
  char text[32];
  std::snprintf(text, sizeof text, "%d-%08x%08x", static_cast<int>(::getpid()), rd(), rd());
  return text;
}

// Calls the hook, if one is set, at a named step of the install, while the folders are in exactly
// that state.
void at(const InstallOptions& options, InstallPoint point) {
  if (options.hook) options.hook(point);
}

// A folder that is removed when this goes out of scope, unless released.
class StagingFolder {
 public:
  StagingFolder(int parent_fd, std::string name) : parent_fd_(parent_fd), name_(std::move(name)) {}
  // Removal goes through the parent's descriptor, which the guard does not own; the caller must
  // declare that descriptor first so that it is closed last.
  ~StagingFolder() {
    if (!name_.empty()) (void)remove_tree_at(parent_fd_, name_);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  const std::string& name() const { return name_; }
  void release() { name_.clear(); }

 private:
  int parent_fd_;
  std::string name_;
};

// `unsupported` separates a file system or kernel that lacks the exchange from a real failure.
// EINVAL sets it and leads to the two renames; EACCES does not, and the install ends there.
support::Status swap_by_exchange(int parent_fd, const std::string& staged, const std::string& root,
                                 const InstallOptions& options, bool& unsupported) {
  unsupported = false;
  if (!options.use_exchange) {
    unsupported = true;
    return unexpected(std::string("exchange not tried"));
  }
  // The exchange is atomic: the root's name refers to either the old or the new tree at each
  // moment and is never absent.
  if (::renameat2(parent_fd, staged.c_str(), parent_fd, root.c_str(), RENAME_EXCHANGE) != 0) {
    unsupported = errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
    return unexpected("the install folder cannot be exchanged with the new one: " + errno_text());
  }
  return {};
}

// Where the file system cannot exchange two names: move the old tree aside, move the new one in,
// and move the old one back if that fails.
support::Status swap_by_renames(int parent_fd, const std::string& staged, const std::string& root,
                                const std::string& aside) {
  // From here until the next rename succeeds, no folder bears the root's name.
  if (::renameat(parent_fd, root.c_str(), parent_fd, aside.c_str()) != 0)
    return unexpected("the install folder cannot be moved aside: " + errno_text());
  if (::renameat(parent_fd, staged.c_str(), parent_fd, root.c_str()) != 0) {
    // Saved at once, because the rename that puts the old tree back may overwrite errno.
    const std::string cause = errno_text();
    if (::renameat(parent_fd, aside.c_str(), parent_fd, root.c_str()) != 0)
      return unexpected("the new install folder cannot be moved in (" + cause +
                        ") and the old one cannot be put back: " + errno_text());
    return unexpected("the new install folder cannot be moved in: " + cause);
  }
  return {};
}

}  // namespace

support::Status install_update_archive(std::span<const std::uint8_t> archive, const fs::path& root,
                                       std::string_view version, const InstallOptions& options) {
  const std::string failed = "the update cannot be installed into " + root.string() + ": ";
  // The staging folder's path must hold no link, for libarchive's link checks.
  std::error_code ec;
  const fs::path parent = fs::canonical(root.parent_path(), ec);
  if (ec) return unexpected(failed + "its parent folder cannot be found: " + ec.message());
  const std::string root_name = root.filename().string();
  Fd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent_fd.get() < 0)
    return unexpected(failed + "its parent folder cannot be opened: " + errno_text());
  // The mode read here is given to the new tree before the swap. A root that is itself a symbolic
  // link is refused, as the renames would move the link and not the folder.
  struct stat root_st {};
  if (::fstatat(parent_fd.get(), root_name.c_str(), &root_st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(root_st.st_mode))
    return unexpected(failed + "it is not a folder");
  if (auto st = check_install_folder_writable(parent_fd.get(), root_name); !st)
    return unexpected(failed + st.error());

  StagingFolder staging(parent_fd.get(), staging_prefix(root_name) + unique_suffix());
  // Mode 0700 keeps other users out while the tree is unpacked. If the folder cannot be made, the
  // guard is released first, so that it does not delete something already there under that name.
  if (::mkdirat(parent_fd.get(), staging.name().c_str(), 0700) != 0) {
    staging.release();
    return unexpected(failed + "the staging folder cannot be created: " + errno_text());
  }
  at(options, InstallPoint::StagingCreated);

  ExtractOptions extract{.limits = options.limits, .after_entry = [&](std::uint64_t) {
                           at(options, InstallPoint::HalfExtracted);
                         }};
  if (auto st = extract_update_archive(archive, parent / staging.name(), version, extract); !st)
    return unexpected(failed + st.error());

  Fd staged_fd(::openat(parent_fd.get(), staging.name().c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (staged_fd.get() < 0)
    return unexpected(failed + "the staging folder is gone: " + errno_text());
  // The tree is checked after unpacking and through its own descriptor, so an archive without
  // marker or program fails while the old install is untouched.
  if (auto st = check_install_folder(staged_fd.get()); !st)
    return unexpected(failed + "the update archive is no Tavrin Desktop install: " + st.error());
  // The versions must match exactly; a marker that names none gives an empty text and is refused
  // for any non-empty version.
  if (auto holds = installed_version(staged_fd.get()); holds != version)
    return unexpected(failed + archive_version_mismatch(holds, version));
  // The new tree reaches the disk before its name does.
  if (::syncfs(staged_fd.get()) != 0 || ::fchmod(staged_fd.get(), root_st.st_mode & 07777) != 0 ||
      ::fsync(staged_fd.get()) != 0)
    return unexpected(failed + "the unpacked files cannot be flushed: " + errno_text());

  at(options, InstallPoint::BeforeExchange);
  bool unsupported = false;
  auto swapped = swap_by_exchange(parent_fd.get(), staging.name(), root_name, options, unsupported);
  std::string old_tree = staging.name();  // after an exchange the old tree has the staging name
  // Only an exchange that is unsupported leads to the renames. The old tree then gets its own
  // ".old-" name, which clear_install_leftovers recognises if this run ends before removing it.
  if (!swapped && unsupported) {
    old_tree = old_tree_prefix(root_name) + unique_suffix();
    swapped = swap_by_renames(parent_fd.get(), staging.name(), root_name, old_tree);
  }
  if (!swapped) {
    struct stat st {};
    // Should both moves have failed, the new tree is the only complete one left: keep it.
    if (::fstatat(parent_fd.get(), root_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      staging.release();
    return unexpected(failed + swapped.error());
  }
  // After an exchange the staging name belongs to the old tree, and after the renames it is gone.
  // The guard lets go, and the old tree is removed below by whichever name it has.
  staging.release();
  (void)::fsync(parent_fd.get());
  at(options, InstallPoint::AfterExchange);

  // The new install is in place; a failure to remove the old tree is left to the next start.
  (void)remove_tree_at(parent_fd.get(), old_tree,
                       [&] { at(options, InstallPoint::RemovingOldTree); });
  (void)::fsync(parent_fd.get());
  return {};
}

}  // namespace tavrin::updates
