/*
 * Decides whether a folder is an install the updater may replace, and clears what an interrupted
 * install left beside it. The checks build on each other: the executable's path gives a candidate
 * root, the marker and program inside confirm it, and the write check on root and parent completes
 * replaceable_install_root. Checks on an opened folder work relative to its descriptor, so they
 * keep looking at the same folder even if its name is moved. The name prefixes built here are also
 * what the cleanup searches for, so both must stay in step.
 */
#include "updates/install_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "updates/tree_removal.hpp"

namespace tavrin::updates {
namespace {

namespace fs = std::filesystem;
using support::unexpected;

// The marker is read once up to this size, so a version line that lies beyond the first 4096 bytes
// is not found.
constexpr std::size_t kMarkerReadLimit = 4096;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The marker's text, read without following a link; nothing when it is not a regular file.
std::optional<std::string> read_marker(int root_fd) {
  // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from waiting for a
  // writer should the name be a FIFO, which the S_ISREG test then turns away.
  Fd marker{::openat(root_fd, std::string(kInstallMarkerName).c_str(),
                     O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
  if (marker.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(marker.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  char head[kMarkerReadLimit];
  ssize_t n = ::read(marker.fd, head, sizeof head);
  if (n < 0) return std::nullopt;
  return std::string(head, static_cast<std::size_t>(n));
}

// substr shortens the count to what is there, so a text shorter than the prefix simply compares
// unequal.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// For a root named "app" the result is ".app.staging-", to which the install adds a unique suffix.
std::string staging_prefix(std::string_view root_name) {
  return "." + std::string(root_name) + ".staging-";
}

std::string old_tree_prefix(std::string_view root_name) {
  return "." + std::string(root_name) + ".old-";
}

// The character after the marker line must be a newline or the end of the text, so a first line
// that merely begins with the marker line is refused.
bool is_install_marker(std::string_view text) {
  return text.substr(0, kInstallMarkerLine.size()) == kInstallMarkerLine &&
         (text.size() == kInstallMarkerLine.size() || text[kInstallMarkerLine.size()] == '\n');
}

// The first line that starts with the key wins: a marker line followed by "version=1.2.0" gives
// "1.2.0". The rest of the line is taken as it stands, without trimming.
std::string install_marker_version(std::string_view text) {
  if (!is_install_marker(text)) return {};
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    if (starts_with(line, kInstallMarkerVersionKey))
      return std::string(line.substr(kInstallMarkerVersionKey.size()));
    at = end + 1;
  }
  return {};
}

std::string installed_version(int root_fd) {
  auto marker = read_marker(root_fd);
  return marker ? install_marker_version(*marker) : std::string();
}

std::string archive_version_mismatch(std::string_view holds, std::string_view offered) {
  const std::string what =
      holds.empty() ? std::string("names no version") : "holds version " + std::string(holds);
  return "the update archive " + what + ", but the update manifest offers version " +
         std::string(offered);
}

support::Status check_install_folder(int root_fd) {
  auto marker = read_marker(root_fd);
  if (!marker || !is_install_marker(*marker))
    return unexpected("it holds no Tavrin Desktop marker file \"" +
                      std::string(kInstallMarkerName) + "\"");
  struct stat st {};
  // Only the owner's execute bit is looked at, not whether the current user may run the file.
  if (::fstatat(root_fd, std::string(kInstalledProgram).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return unexpected("it holds no executable program \"" + std::string(kInstalledProgram) + "\"");
  return {};
}

support::Expected<fs::path> install_root_of(const fs::path& executable) {
  // /opt/app/bin/tavrin-desktop gives bin = /opt/app/bin and root = /opt/app. /bin/tavrin-desktop
  // would give the file system's root, which the test below refuses.
  const fs::path bin = executable.parent_path();
  const fs::path root = bin.parent_path();
  const std::string not_installed =
      "Tavrin Desktop is not running from an install folder (" + executable.string() +
      "), so it cannot update itself; install it with cmake --install first";
  if (!executable.is_absolute() ||
      executable.filename() != fs::path(kInstalledProgram).filename() || bin.filename() != "bin" ||
      root == bin || root.empty() || root == root.root_path())
    return unexpected(not_installed);
  Fd root_fd{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (root_fd.fd < 0 || !check_install_folder(root_fd.fd)) return unexpected(not_installed);
  return root;
}

support::Status check_install_folder_writable(int parent_fd, const std::string& root_name) {
  // The parent must be writable too, because replacing the root renames entries in the parent.
  // AT_EACCESS asks for the effective user, whose rights the later renames use.
  if (::faccessat(parent_fd, ".", W_OK | X_OK, AT_EACCESS) != 0 ||
      ::faccessat(parent_fd, root_name.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return unexpected(
        std::string("the folder is not writable by this user (installing with other rights is not "
                    "supported; update it the way it was installed)"));
  return {};
}

support::Expected<fs::path> replaceable_install_root(const fs::path& executable) {
  auto root = install_root_of(executable);
  if (!root) return root;
  const std::string failed = "the update cannot be installed into " + root->string() + ": ";
  Fd parent_fd{::open(root->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (parent_fd.fd < 0)
    return unexpected(failed + "its parent folder cannot be opened: " + std::strerror(errno));
  if (auto st = check_install_folder_writable(parent_fd.fd, root->filename().string()); !st)
    return unexpected(failed + st.error());
  return root;
}

support::Status clear_install_leftovers(const fs::path& root) {
  const fs::path parent = root.parent_path();
  const std::string name = root.filename().string();
  Fd parent_fd{::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (parent_fd.fd < 0)
    return unexpected("the folder " + parent.string() + " cannot be read: " + std::strerror(errno));
  std::vector<std::string> leftovers;
  {
    // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
    // duplicate; parent_fd stays open for the removals and the fsync below.
    int dup_fd = ::dup(parent_fd.fd);
    DIR* dir = dup_fd >= 0 ? ::fdopendir(dup_fd) : nullptr;
    if (!dir) {
      if (dup_fd >= 0) ::close(dup_fd);
      return unexpected("the folder " + parent.string() +
                        " cannot be read: " + std::strerror(errno));
    }
    // Names are gathered first and removed after the loop, so the folder does not change while it
    // is being read.
    while (dirent* e = ::readdir(dir)) {
      std::string_view entry = e->d_name;
      if (starts_with(entry, staging_prefix(name)) || starts_with(entry, old_tree_prefix(name)))
        leftovers.emplace_back(entry);
    }
    ::closedir(dir);
  }
  support::Status result;
  for (const auto& leftover : leftovers) {
    auto st = remove_tree_at(parent_fd.fd, leftover);
    if (!st && result) result = st;
  }
  if (!leftovers.empty()) (void)::fsync(parent_fd.fd);
  return result;
}

}  // namespace tavrin::updates
