#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "native_file_dialogs/local_files.hpp"

namespace tavrin::native_file_dialogs {

namespace {
constexpr const char* kChanged = "所选 PDF 已发生变化，请重新选择。";
constexpr const char* kPathChanged = "所选 PDF 路径已发生变化。";

bool same_components(const fs::path& a, const fs::path& b) {
  return !path_less(a, b) && !path_less(b, a);
}
}  // namespace

Expected<std::string> read_authorized_file(const AuthorizedFile& file) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(file.path, ec);
  if (ec) return unexpected("无法重新访问所选 PDF：" + os_error_text(ec));
  if (!same_components(canonical, file.path)) return unexpected(std::string(kPathChanged));

  // Check and read through one descriptor, so the file checked is the file read. The last
  // component may not be a link, and a special file must not block the open.
  const int fd = ::open(canonical.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const auto err = last_os_error();
    if (err.value() == ELOOP) return unexpected(std::string(kPathChanged));
    return unexpected("无法读取所选 PDF：" + os_error_text(err));
  }
  UniqueFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return unexpected("无法读取所选 PDF 信息：" + os_error_text(last_os_error()));
  }
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != file.device ||
      static_cast<std::uint64_t>(st.st_ino) != file.inode) {
    return unexpected(std::string(kChanged));
  }
  if (static_cast<std::uint64_t>(st.st_size) != file.size ||
      modified_millis(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) != file.last_modified_millis) {
    return unexpected(std::string(kChanged));
  }

  // Whatever the file holds now, to its end: a file that grew since is read whole.
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t filled = 0;
  char extra[65536];
  for (;;) {
    // Into the buffer sized from the metadata first; anything beyond it is appended.
    const bool in_place = filled < bytes.size();
    char* into = in_place ? bytes.data() + filled : extra;
    const std::size_t room = in_place ? bytes.size() - filled : sizeof extra;
    const ssize_t n = ::read(fd, into, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected("无法读取所选 PDF：" + os_error_text(last_os_error()));
    }
    if (n == 0) break;
    if (!in_place) bytes.append(extra, static_cast<std::size_t>(n));
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

Task<InvokeReply> read_selected_local_file(App& app, State& state, std::string token) {
  auto file = take_authorized_file(state, token, now_millis(state.clock()));
  if (!file) co_return InvokeReply::error(std::move(file).error());
  try {
    auto bytes = co_await app.runtime().blocking([&] { return read_authorized_file(*file); });
    if (!bytes) co_return InvokeReply::error(std::move(bytes).error());
    co_return InvokeReply::bytes(std::move(*bytes));
  } catch (const std::exception& e) {
    co_return InvokeReply::error(std::string("读取本地 PDF 任务失败：") + e.what());
  }
}

}  // namespace tavrin::native_file_dialogs
