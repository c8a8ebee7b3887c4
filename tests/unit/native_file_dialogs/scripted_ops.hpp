/*
 * Stands between the code under test and the real file system. Each override first asks a hook
 * supplied by the test and goes on to FileOps only when that hook returns no error. The request is
 * counted by operation name before the hook runs, so a refused operation counts like one that went
 * through.
 */
#pragma once
// File operations that fail on demand and count what they were asked to do.
#include <functional>
#include <map>
#include <mutex>

#include "native_file_dialogs/file_ops.hpp"

namespace tavrin::native_file_dialogs::testing {

class ScriptedOps : public FileOps {
 public:
  // Consulted before each operation: an error fails it, nothing lets the real one run.
  // `op` is "create", "write", "chmod", "flush", "truncate", "rename", "remove" or "sync_folder".
  using Hook = std::function<std::error_code(const std::string& op, const std::filesystem::path& a,
                                             const std::filesystem::path& b)>;
  // Empty by default, which lets every operation through. It is read outside the mutex, so set or
  // clear it only while no operation is running.
  Hook hook;

  int count(const std::string& op) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(op);
    return it == counts_.end() ? 0 : it->second;
  }

  std::error_code create_new(const std::filesystem::path& path, UniqueFd& file) override {
    if (auto ec = ask("create", path, {})) return ec;
    return FileOps::create_new(path, file);
  }
  // The hook gets empty paths here, as for the other calls that know only a descriptor, so it can
  // pick these out by `op` alone.
  std::error_code write_all(int fd, const void* data, std::size_t size) override {
    if (auto ec = ask("write", {}, {})) return ec;
    return FileOps::write_all(fd, data, size);
  }
  std::error_code full_flush(int fd) override {
    if (auto ec = ask("flush", {}, {})) return ec;
    return FileOps::full_flush(fd);
  }
  std::error_code set_permissions(int fd, unsigned mode) override {
    if (auto ec = ask("chmod", {}, {})) return ec;
    return FileOps::set_permissions(fd, mode);
  }
  std::error_code truncate(int fd, std::uint64_t length) override {
    if (auto ec = ask("truncate", {}, {})) return ec;
    return FileOps::truncate(fd, length);
  }
  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
    if (auto ec = ask("rename", from, to)) return ec;
    return FileOps::rename(from, to);
  }
  std::error_code remove(const std::filesystem::path& path) override {
    if (auto ec = ask("remove", path, {})) return ec;
    return FileOps::remove(path);
  }
  std::error_code sync_folder(const std::filesystem::path& folder) override {
    if (auto ec = ask("sync_folder", folder, {})) return ec;
    return FileOps::sync_folder(folder);
  }

 private:
  // The lock ends with the inner scope, before the hook is called. A hook may therefore call
  // count() without deadlocking on the mutex, which is not recursive.
  std::error_code ask(const std::string& op, const std::filesystem::path& a,
                      const std::filesystem::path& b) {
    {
      std::lock_guard lock(mutex_);
      ++counts_[op];
    }
    return hook ? hook(op, a, b) : std::error_code();
  }
  // Mutable so that the const count() can lock it.
  mutable std::mutex mutex_;
  std::map<std::string, int> counts_;
};

inline std::error_code err(std::errc e) { return std::make_error_code(e); }

}  // namespace tavrin::native_file_dialogs::testing
