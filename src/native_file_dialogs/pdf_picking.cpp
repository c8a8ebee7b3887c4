#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "native_file_dialogs/local_files.hpp"
#include "support/text.hpp"

namespace tavrin::native_file_dialogs {

namespace {

bool has_pdf_name(const char* name, std::size_t size) {
  const char* dot = static_cast<const char*>(::memrchr(name, '.', size));
  if (!dot || dot == name || name + size - dot != 4) return false;
  return support::equals_ignoring_ascii_case(std::string_view(dot + 1, 3), "pdf");
}

// The entries of one folder that the search may keep or enter: names back to back, each ended
// by a NUL, with whether it is a folder.
struct FolderEntries {
  std::string names;
  std::vector<std::pair<std::size_t, bool>> entries;  // name offset, is a folder
};

// Reads an open folder in the file system's order and closes it. The entry's own type answers
// where the file system gives one; only entries it leaves unknown are looked at, never through
// a link. Hidden entries, links and special files are left out.
FolderEntries read_folder(int fd) {
  FolderEntries out;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return out;
  }
  while (const dirent* d = ::readdir(dir)) {
    if (d->d_name[0] == '.') continue;  // ".", ".." and hidden entries alike
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    const std::size_t size = std::strlen(d->d_name);
    if (type != DT_DIR && !(type == DT_REG && has_pdf_name(d->d_name, size))) continue;
    out.entries.emplace_back(out.names.size(), type == DT_DIR);
    out.names.append(d->d_name, size + 1);
  }
  ::closedir(dir);
  return out;
}

// Component order: byte order once "/" sorts below every other byte.
bool component_less(std::string_view a, std::string_view b) {
  const auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (x == a.end() || y == b.end()) return x == a.end() && y != b.end();
  if (*x == '/' || *y == '/') return *x == '/';
  return static_cast<unsigned char>(*x) < static_cast<unsigned char>(*y);
}

// Depth first in the file system's order up to the limit, with paths built the way fts(3)
// builds them.
class FolderWalk {
 public:
  FolderWalk(const std::string& root, std::uint64_t limit)
      : path_(root), root_size_(root.size()), limit_(limit) {}

  // Walks the folder at path_, open as `fd`. Each folder's handle is closed before its
  // subfolders are entered, so one is open at a time; a folder that cannot be read is skipped.
  void walk(int fd) {
    const FolderEntries folder = read_folder(fd);
    std::size_t base = path_.size();
    if (base > 0 && path_.back() == '/') --base;  // the root's one trailing "/" is not doubled
    for (const auto& [offset, is_folder] : folder.entries) {
      if (full()) return;
      path_.resize(base);
      path_ += '/';
      path_ += folder.names.c_str() + offset;
      if (!is_folder) {
        keep(path_);
        continue;
      }
      // Not through a link that took the folder's place since it was read.
      const int child = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) walk(child);
    }
  }

  void keep(const std::string& path) { kept_.emplace_back(path); }
  bool full() const { return kept_.size() >= limit_; }

  std::vector<fs::path> sorted() {
    // Every kept path begins with the root.
    const auto tail = [&](const fs::path& path) {
      return std::string_view(path.native()).substr(std::min(root_size_, path.native().size()));
    };
    std::sort(kept_.begin(), kept_.end(), [&](const fs::path& a, const fs::path& b) {
      return component_less(tail(a), tail(b));
    });
    return std::move(kept_);
  }

 private:
  std::string path_;
  std::size_t root_size_;
  std::uint64_t limit_;
  std::vector<fs::path> kept_;
};

}  // namespace

std::vector<fs::path> collect_folder_pdfs(const fs::path& folder, std::uint64_t limit) {
  // Everything below a hidden folder is hidden too, so such a walk could keep nothing.
  if (limit == 0 || has_hidden_component(folder)) return {};
  const std::string root = folder.string();
  FolderWalk walk(root, limit);
  // The chosen location itself is followed when it is a link.
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    walk.walk(fd);
  } else if (struct stat st{};
             errno == ENOTDIR && ::stat(root.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // A file chosen in place of a folder stands for itself.
    const std::string name = folder.filename().string();
    if (has_pdf_name(name.data(), name.size())) walk.keep(root);
  }
  return walk.sorted();
}

namespace {

Expected<std::vector<fs::path>> pick_on_pool(App& app, const std::string& kind,
                                             std::uint64_t limit) {
  if (kind != "files" && kind != "folder") {
    return unexpected(std::string("不支持的本地选择模式。"));
  }
  auto dialogs = app.state<platform::Dialogs>();
  if (!dialogs) throw std::runtime_error("native dialogs are not available");
  const std::vector<platform::FileFilter> filters{{"PDF", {"pdf"}}};
  std::vector<fs::path> paths;
  if (kind == "files") {
    auto answer = dialogs->pick_files({filters});
    if (!answer) throw std::runtime_error(answer.error());
    if (!*answer) return paths;
    const auto& chosen = **answer;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(limit, chosen.size()));
    for (std::size_t i = 0; i < n; ++i) {
      auto path = file_path_to_path_buf(chosen[i]);
      if (!path) return unexpected(std::move(path).error());
      paths.push_back(std::move(*path));
    }
    return paths;
  }
  auto answer = dialogs->pick_folder({filters});
  if (!answer) throw std::runtime_error(answer.error());
  if (!*answer) return paths;
  auto folder = file_path_to_path_buf(**answer);
  if (!folder) return unexpected(std::move(folder).error());
  return collect_folder_pdfs(*folder, limit);
}

}  // namespace

Task<Expected<std::vector<fs::path>>> pick_local_pdf_paths(App& app, std::string kind,
                                                           std::uint64_t limit) {
  try {
    co_return co_await app.runtime().blocking([&] { return pick_on_pool(app, kind, limit); });
  } catch (const std::exception& e) {
    co_return unexpected(std::string("打开本地选择对话框失败：") + e.what());
  }
}

}  // namespace tavrin::native_file_dialogs
