#pragma once
// A file that grows while it is read, for real: a fanotify listener holds the first read of the
// file, appends to the file, and only then lets that read go on. Needs the right to watch
// files (CAP_SYS_ADMIN); `available()` says whether the listener could be set up.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace tavrin::zotero::testing {

class GrowingFile {
 public:
  // Writes `content` at `path`; the first read of the file appends `growth` to it.
  GrowingFile(const std::filesystem::path& path, const std::string& content, std::string growth)
      : path_(path), growth_(std::move(growth)) {
    std::ofstream(path, std::ios::binary) << content;
    notify_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (notify_ < 0 || stop_ < 0 ||
        ::fanotify_mark(notify_, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, path.c_str()) != 0) {
      return;
    }
    listener_ = std::thread([this] { listen(); });
  }
  ~GrowingFile() {
    if (listener_.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(stop_, &one, sizeof one);
      listener_.join();
    }
    if (notify_ >= 0) ::close(notify_);
    if (stop_ >= 0) ::close(stop_);
  }
  GrowingFile(const GrowingFile&) = delete;
  GrowingFile& operator=(const GrowingFile&) = delete;

  bool available() const { return listener_.joinable(); }

 private:
  void listen() {
    bool grown = false;
    for (;;) {
      pollfd fds[] = {{notify_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
      alignas(fanotify_event_metadata) char buffer[4096];
      const ssize_t got = ::read(notify_, buffer, sizeof buffer);
      if (got <= 0) return;
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        if (event->fd < 0) continue;
        if ((event->mask & FAN_ACCESS_PERM) && !grown) {
          std::ofstream(path_, std::ios::binary | std::ios::app) << growth_;
          grown = true;
        }
        const fanotify_response allow{event->fd, FAN_ALLOW};
        (void)!::write(notify_, &allow, sizeof allow);
        ::close(event->fd);
      }
    }
  }

  std::filesystem::path path_;
  std::string growth_;
  int notify_ = -1;
  int stop_ = -1;
  std::thread listener_;
};

}  // namespace tavrin::zotero::testing
