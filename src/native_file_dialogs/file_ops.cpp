/*
 * Thin wrappers over the POSIX file calls that report failure as an error code, empty on success,
 * and do not throw for a failed call. Flushing, truncating and writing start again when a signal
 * interrupts them.
 */
#include "native_file_dialogs/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tavrin::native_file_dialogs {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// Has to be called straight after the failing call, since a later library call may overwrite
// errno.
std::error_code last_os_error() { return {errno, std::generic_category()}; }

std::string os_error_text(const std::error_code& ec) { return ec.message(); }

std::error_code FileOps::create_new(const std::filesystem::path& path, UniqueFd& file) {
  // O_EXCL makes an existing file, or a symbolic link of that name, an error, so nothing is
  // overwritten. The umask narrows the 0666.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return last_os_error();
  file.reset(fd);
  return {};
}

std::error_code FileOps::write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // One write may take only part of the data: if 4 of 10 bytes go out, the pointer moves on by 4
    // and 6 remain.
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    // No progress counts as an error; otherwise the loop might never end.
    if (n == 0) return std::make_error_code(std::errc::io_error);
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code FileOps::full_flush(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_os_error();
  }
  return {};
}

std::error_code FileOps::set_permissions(int fd, unsigned mode) {
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return last_os_error();
  return {};
}

std::error_code FileOps::truncate(int fd, std::uint64_t length) {
  while (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return last_os_error();
  }
  // Truncating leaves the file offset alone. Cut from 100 to 40 bytes without this seek, the next
  // write would land at 100 and leave 60 zero bytes between.
  if (::lseek(fd, static_cast<off_t>(length), SEEK_SET) < 0) return last_os_error();
  return {};
}

// Replaces an existing target in one step, and fails when the two paths lie on different file
// systems.
std::error_code FileOps::rename(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_os_error();
  return {};
}

std::error_code FileOps::remove(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return last_os_error();
  return {};
}

std::error_code FileOps::sync_folder(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which stands for the current folder. Flushing the
  // folder makes a rename or a removal in it durable.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_os_error();
  UniqueFd owned(fd);
  return FileOps::full_flush(fd);
}

std::shared_ptr<FileOps> real_file_ops() {
  static const auto ops = std::make_shared<FileOps>();
  return ops;
}

}  // namespace tavrin::native_file_dialogs
