#include "updates/install_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "updates/tree_removal.hpp"

namespace tavrin::updates {
namespace {

namespace fs = std::filesystem;
using support::unexpected;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool marker_reads_right(int root_fd) {
  Fd marker{::openat(root_fd, std::string(kInstallMarkerName).c_str(),
                     O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
  if (marker.fd < 0) return false;
  struct stat st {};
  if (::fstat(marker.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char head[128];
  ssize_t n = ::read(marker.fd, head, sizeof head);
  if (n < static_cast<ssize_t>(kInstallMarkerLine.size())) return false;
  std::string_view text(head, static_cast<std::size_t>(n));
  return text.substr(0, kInstallMarkerLine.size()) == kInstallMarkerLine &&
         (text.size() == kInstallMarkerLine.size() || text[kInstallMarkerLine.size()] == '\n');
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string staging_prefix(std::string_view root_name) {
  return "." + std::string(root_name) + ".staging-";
}

std::string old_tree_prefix(std::string_view root_name) {
  return "." + std::string(root_name) + ".old-";
}

support::Status check_install_folder(int root_fd) {
  if (!marker_reads_right(root_fd))
    return unexpected("it holds no Tavrin Desktop marker file \"" +
                      std::string(kInstallMarkerName) + "\"");
  struct stat st {};
  if (::fstatat(root_fd, std::string(kInstalledProgram).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return unexpected("it holds no executable program \"" + std::string(kInstalledProgram) + "\"");
  return {};
}

support::Expected<fs::path> install_root_of(const fs::path& executable) {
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

support::Status clear_install_leftovers(const fs::path& root) {
  const fs::path parent = root.parent_path();
  const std::string name = root.filename().string();
  Fd parent_fd{::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (parent_fd.fd < 0)
    return unexpected("the folder " + parent.string() + " cannot be read: " + std::strerror(errno));
  std::vector<std::string> leftovers;
  {
    int dup_fd = ::dup(parent_fd.fd);
    DIR* dir = dup_fd >= 0 ? ::fdopendir(dup_fd) : nullptr;
    if (!dir) {
      if (dup_fd >= 0) ::close(dup_fd);
      return unexpected("the folder " + parent.string() +
                        " cannot be read: " + std::strerror(errno));
    }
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
