/*
 * Deletes a file or a whole folder tree depth first, working relative to open folder descriptors
 * instead of full paths. The two functions call each other: one empties an open folder by removing
 * each child, the other removes a single entry after its children are gone. The first error stops
 * the work and leaves the rest in place.
 */
#include "updates/tree_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tavrin::updates {
namespace {

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

support::Status remove_children(int fd, const std::function<void()>& after_unlink) {
  // closedir also closes the descriptor it was given, so the stream gets a duplicate and `fd`
  // stays usable for the removals below.
  int dup_fd = ::dup(fd);
  if (dup_fd < 0) return support::unexpected(errno_text("a folder cannot be read"));
  DIR* dir = ::fdopendir(dup_fd);
  if (!dir) {
    ::close(dup_fd);
    return support::unexpected(errno_text("a folder cannot be read"));
  }
  // Names are collected before anything is deleted, because changing a folder while reading it may
  // make readdir skip entries.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  for (const auto& name : names) {
    if (auto st = remove_tree_at(fd, name, after_unlink); !st) return st;
  }
  return {};
}

}  // namespace

support::Status remove_tree_at(int dir_fd, const std::string& name,
                               const std::function<void()>& after_unlink) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // An entry that is already gone counts as removed, without a call of the hook.
    if (errno == ENOENT) return {};
    return support::unexpected(errno_text("\"" + name + "\" cannot be examined"));
  }
  if (S_ISDIR(st.st_mode)) {
    int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // A folder without read or search rights for its owner: give them back, then go in.
      if (errno != EACCES || ::fchmodat(dir_fd, name.c_str(), 0700, 0) != 0 ||
          (fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) <
              0)
        return support::unexpected(errno_text("\"" + name + "\" cannot be opened"));
    }
    // Deleting children needs write and search rights on the folder itself; a mode of 0555 becomes
    // 0755 here.
    if ((st.st_mode & 0700) != 0700) (void)::fchmod(fd, (st.st_mode & 07777) | 0700);
    auto children = remove_children(fd, after_unlink);
    ::close(fd);
    if (!children) return children;
  }
  if (::unlinkat(dir_fd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 &&
      errno != ENOENT)
    return support::unexpected(errno_text("\"" + name + "\" cannot be removed"));
  if (after_unlink) after_unlink();
  return {};
}

}  // namespace tavrin::updates
