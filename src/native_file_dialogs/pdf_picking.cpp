#include <fts.h>

#include <algorithm>
#include <cstring>

#include "native_file_dialogs/local_files.hpp"
#include "support/text.hpp"

namespace tavrin::native_file_dialogs {

namespace {

// A path's sort key: component order is byte order once every "/" sorts below every other byte.
std::string component_key(const char* path, std::size_t size) {
  std::string key(path, size);
  std::replace(key.begin(), key.end(), '/', '\0');
  return key;
}

bool has_pdf_name(const char* name, std::size_t size) {
  const char* dot = static_cast<const char*>(::memrchr(name, '.', size));
  if (!dot || dot == name || name + size - dot != 4) return false;
  return support::equals_ignoring_ascii_case(std::string_view(dot + 1, 3), "pdf");
}

}  // namespace

std::vector<fs::path> collect_folder_pdfs(const fs::path& folder, std::uint64_t limit) {
  std::vector<fs::path> kept;
  // Everything below a hidden folder is hidden too, so such a walk could keep nothing.
  if (limit == 0 || has_hidden_component(folder)) return kept;
  std::string root = folder.string();
  char* roots[] = {root.data(), nullptr};
  // Links are reported, not entered; the chosen folder itself is followed. No sorting: the
  // file system's order decides which files are met first.
  FTS* fts = ::fts_open(roots, FTS_PHYSICAL | FTS_COMFOLLOW | FTS_NOCHDIR, nullptr);
  if (!fts) return kept;
  std::vector<std::pair<std::string, std::size_t>> keys;
  while (FTSENT* entry = ::fts_read(fts)) {
    switch (entry->fts_info) {
      case FTS_D:
        // A hidden folder can hold nothing that is kept.
        if (entry->fts_level > 0 && entry->fts_name[0] == '.') ::fts_set(fts, entry, FTS_SKIP);
        break;
      case FTS_F:
        // Hidden folders were never entered, so only the file's own name can be hidden.
        if (entry->fts_name[0] != '.' && has_pdf_name(entry->fts_name, entry->fts_namelen)) {
          keys.emplace_back(component_key(entry->fts_path, entry->fts_pathlen), keys.size());
          kept.emplace_back(std::string(entry->fts_path, entry->fts_pathlen));
          if (kept.size() >= limit) goto done;
        }
        break;
      default:  // unreadable folders, errors, links and special files
        break;
    }
  }
done:
  ::fts_close(fts);
  std::sort(keys.begin(), keys.end());
  std::vector<fs::path> sorted;
  sorted.reserve(kept.size());
  for (const auto& key : keys) sorted.push_back(std::move(kept[key.second]));
  return sorted;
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
