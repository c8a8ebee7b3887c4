#pragma once
// The file operations whose failures the save paths must survive, behind one seam so that tests
// can make any of them fail. Production uses real_file_ops().
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace tavrin::native_file_dialogs {

// An owned file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor; a failing close is ignored, as every caller here does.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

class FileOps {
 public:
  virtual ~FileOps() = default;
  // Creates `path`, which must not exist yet, for writing.
  virtual std::error_code create_new(const std::filesystem::path& path, UniqueFd& file);
  // Writes every byte, going on after short writes and interrupted calls.
  virtual std::error_code write_all(int fd, const void* data, std::size_t size);
  // Data and metadata down to the device, repeated when a signal interrupts it.
  virtual std::error_code full_flush(int fd);
  // Sets the file's permission bits.
  virtual std::error_code set_permissions(int fd, unsigned mode);
  // Cuts the file to `length` and puts the write position there.
  virtual std::error_code truncate(int fd, std::uint64_t length);
  virtual std::error_code rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to);
  virtual std::error_code remove(const std::filesystem::path& path);
  // Makes a rename inside `folder` durable.
  virtual std::error_code sync_folder(const std::filesystem::path& folder);
};

std::shared_ptr<FileOps> real_file_ops();

// The system's description of an error.
std::string os_error_text(const std::error_code& ec);
std::error_code last_os_error();

}  // namespace tavrin::native_file_dialogs
