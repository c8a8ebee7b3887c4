#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

#include "native_file_dialogs/file_ops.hpp"
#include "native_file_dialogs/local_files.hpp"

namespace tavrin::native_file_dialogs {

namespace {

// One entry that the walk took: a PDF file, or a folder that holds some below it.
struct Entry {
  std::size_t name = 0;         // offset in the names
  std::size_t first_child = 0;  // a folder's own entries
  std::uint32_t children = 0;
  std::uint16_t name_size = 0;
  bool folder = false;
};

// A walk's working memory. Each thread keeps its own between walks, because mapping fresh
// memory costs more than the walk itself; a walk of a huge tree gives it back.
struct WalkScratch {
  static constexpr std::size_t kBufferBytes = 64 * 1024;
  static constexpr std::size_t kKeptBytes = 8 * 1024 * 1024;

  std::vector<Entry> entries;
  std::string names;
  std::string path;
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);

  void clear() {
    entries.clear();
    names.clear();
    path.clear();
  }
  void trim() {
    if (entries.capacity() * sizeof(Entry) + names.capacity() > kKeptBytes) {
      entries = {};
      names = {};
    }
  }
};

// Depth first in the file system's order up to the limit. The walk only records what it
// takes; the answer is built afterwards with each folder's entries sorted by name, which is
// the component order of the full paths, without comparing whole paths.
class FolderWalk {
 public:
  FolderWalk(WalkScratch& scratch, std::uint64_t limit) : s_(scratch), limit_(limit) {}

  // Walks the open `folder`, whose path is s_.path. Each folder's handle is closed
  // before its subfolders are entered, so one is open at a time; a folder that cannot be read
  // is skipped. Answers how many entries it took: they now begin its part of the entries.
  std::size_t walk(UniqueFd folder) {
    const std::size_t first = s_.entries.size();
    read_folder(std::move(folder));
    const std::size_t end = s_.entries.size();
    std::size_t base = s_.path.size();
    if (base > 0 && s_.path.back() == '/') --base;  // the root's one trailing "/" is not doubled
    std::size_t taken = first;
    for (std::size_t i = first; i < end && kept_ < limit_; ++i) {
      Entry entry = s_.entries[i];
      if (entry.folder) {
        s_.path.resize(base);
        s_.path += '/';
        s_.path += name(entry);
        // Not through a link that took the folder's place since it was read.
        UniqueFd child(::open(s_.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child) continue;
        const std::size_t names_mark = s_.names.size();
        entry.first_child = s_.entries.size();
        entry.children = static_cast<std::uint32_t>(walk(std::move(child)));
        if (entry.children == 0) {  // a subtree that kept nothing is forgotten at once
          s_.entries.resize(entry.first_child);
          s_.names.resize(names_mark);
          continue;
        }
      } else {
        ++kept_;
      }
      s_.entries[taken++] = entry;
    }
    return taken - first;
  }

  // The kept paths below `prefix` (the root without its one trailing "/"), in component
  // order, from the root's `taken` entries.
  std::vector<fs::path> sorted(std::string prefix, std::size_t taken) {
    std::vector<fs::path> out;
    out.reserve(kept_);
    emit(0, taken, prefix, out);
    return out;
  }

 private:
  // Appends the PDF files and folders of an open folder in the file system's order, and
  // closes it. The entry's own type answers where the file system gives one; only entries it
  // leaves unknown are looked at, never through a link. Hidden entries, links and special
  // files are left out.
  void read_folder(UniqueFd folder) {
    const int fd = folder.get();
    char* const buffer = s_.buffer.get();
    for (ssize_t n; (n = ::getdents64(fd, buffer, WalkScratch::kBufferBytes)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const char* record = buffer + at;
        unsigned short record_size = 0;
        unsigned char type = DT_UNKNOWN;
        std::memcpy(&record_size, record + offsetof(dirent64, d_reclen), sizeof record_size);
        std::memcpy(&type, record + offsetof(dirent64, d_type), sizeof type);
        at += record_size;
        const char* name = record + offsetof(dirent64, d_name);
        if (name[0] == '.') continue;  // ".", ".." and hidden entries alike
        if (type == DT_UNKNOWN) {
          struct stat st {};
          if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        const std::size_t size = std::strlen(name);
        if (type != DT_DIR && !(type == DT_REG && has_pdf_name(std::string_view(name, size))))
          continue;
        s_.entries.push_back({.name = s_.names.size(),
                              .name_size = static_cast<std::uint16_t>(size),
                              .folder = type == DT_DIR});
        s_.names.append(name, size);
      }
    }
  }

  void emit(std::size_t first, std::size_t count, std::string& prefix, std::vector<fs::path>& out) {
    const auto begin = s_.entries.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = begin + static_cast<std::ptrdiff_t>(count);
    // The names of one folder differ, so their bytes alone decide.
    std::sort(begin, end, [&](const Entry& a, const Entry& b) { return name(a) < name(b); });
    const std::size_t base = prefix.size();
    for (auto it = begin; it != end; ++it) {
      if (it->folder) {
        prefix += '/';
        prefix += name(*it);
        emit(it->first_child, it->children, prefix, out);
        prefix.resize(base);
        continue;
      }
      std::string path;
      path.reserve(base + 1 + it->name_size);
      path += prefix;
      path += '/';
      path += name(*it);
      out.emplace_back(std::move(path));
    }
  }

  std::string_view name(const Entry& entry) const {
    return std::string_view(s_.names).substr(entry.name, entry.name_size);
  }

  WalkScratch& s_;
  std::uint64_t limit_;
  std::uint64_t kept_ = 0;
};

}  // namespace

std::vector<fs::path> collect_folder_pdfs(const fs::path& folder, std::uint64_t limit) {
  // Everything below a hidden folder is hidden too, so such a walk could keep nothing.
  if (limit == 0 || has_hidden_component(folder)) return {};
  const std::string& root = folder.native();
  // The chosen location itself is followed when it is a link.
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    // A file chosen in place of a folder stands for itself.
    struct stat st {};
    if (errno == ENOTDIR && ::stat(root.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (has_pdf_extension(folder)) return {folder};
    }
    return {};
  }
  thread_local WalkScratch scratch;
  scratch.clear();
  scratch.path = root;
  FolderWalk walk(scratch, limit);
  const std::size_t taken = walk.walk(std::move(fd));
  std::string prefix = root;
  if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  auto paths = walk.sorted(std::move(prefix), taken);
  scratch.trim();
  return paths;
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
