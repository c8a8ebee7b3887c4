/*
 * Keeps one copy of the program running per folder by holding an flock on a file there for as long
 * as a SingleInstance lives. The launch that gets the lock binds a Unix socket beside it, and
 * listen serves that socket on its own thread until the destructor wakes and joins it. A launch
 * that finds the lock held connects to the socket, sends itself as one message and counts as
 * handed over once a '1' comes back. The socket file is replaced and removed under the lock, so a
 * launch cannot delete the socket of a live holder.
 */
#include "platform/single_instance.hpp"

#include "platform/runtime.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>

namespace tavrin::platform {
namespace fs = std::filesystem;

namespace {

// Reads errno, so callers build the message before a close can overwrite it.
std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// An existing folder is checked as strictly as a new one: mode 0755 passes, while 0775 is refused
// for its group write bit.
Status private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return unexpected("cannot create " + folder.string() + ": " + ec.message());
  struct stat st {};
  // lstat does not follow a link at the folder's own path, so such a link fails the S_ISDIR test.
  if (lstat(folder.c_str(), &st) != 0)
    return unexpected(os_error("cannot inspect " + folder.string()));
  // Another user's folder, or one others may write to, could let them stand in for this instance.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 0022) != 0) {
    return unexpected(folder.string() + " is not a private folder of this user");
  }
  return {};
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  // The terminating NUL must fit too, hence >=: with Linux's 108-byte sun_path, 107 characters is
  // the longest path.
  if (s.size() >= sizeof(addr.sun_path)) return unexpected("socket path too long: " + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // send may take part of the data, so the loop goes on from `done`. MSG_NOSIGNAL makes a closed
    // peer an error here instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The message: the activation token, the working folder and each argument, every one ended by a
// NUL byte.
std::string encode(const SecondLaunch& launch) {
  std::string message;
  // An empty token still writes its NUL, because decode tells the fields apart by position.
  for (const std::string* field : {&launch.activation_token, &launch.cwd}) {
    message += *field;
    message.push_back('\0');
  }
  for (const auto& a : launch.args) {
    message += a;
    message.push_back('\0');
  }
  return message;
}

// Splits at each NUL and ignores bytes after the last one. "t\0/w\0-x\0" gives token "t", folder
// "/w" and one argument "-x"; two fields mean no arguments, and fewer are refused.
std::optional<SecondLaunch> decode(const std::string& message) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\0') {
      parts.emplace_back(message.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() < 2) return std::nullopt;
  SecondLaunch launch{
      .args = {}, .cwd = std::move(parts[1]), .activation_token = std::move(parts[0])};
  launch.args.assign(std::make_move_iterator(parts.begin() + 2),
                     std::make_move_iterator(parts.end()));
  return launch;
}

bool hand_over(const sockaddr_un& addr, const std::string& message, int wait_ms) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The shutdown marks the end of the message: the listener reads until recv answers 0 and then
  // replies, rather than sitting out its read timeout.
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0 &&
            write_all(fd, message) && ::shutdown(fd, SHUT_WR) == 0;
  if (ok) {
    // Wait for the running instance to take the launch before this process goes away.
    char ack = 0;
    pollfd p{fd, POLLIN, 0};
    // A connection can succeed before the holder's thread accepts it, so this wait also covers
    // that gap.
    ok = ::poll(&p, 1, wait_ms) == 1 && ::recv(fd, &ack, 1, 0) == 1 && ack == '1';
  }
  ::close(fd);
  return ok;
}

}  // namespace

Result<SingleInstance::Acquired> SingleInstance::acquire(const fs::path& folder,
                                                         const SecondLaunch& launch,
                                                         std::chrono::milliseconds patience) {
  if (auto st = private_folder(folder); !st) return unexpected(st.error());
  const fs::path lock_path = folder / "instance.lock";
  const fs::path socket_path = folder / "instance.sock";
  auto addr = socket_address(socket_path);
  if (!addr) return unexpected(addr.error());

  // An flock belongs to the open file description, so O_CLOEXEC keeps a program started later from
  // inheriting it and holding the lock on. A file left by a crash does no harm, since the lock
  // counts and not the file.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return unexpected(os_error("cannot open " + lock_path.string()));

  const std::string message = encode(launch);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // Tried again on each round, so this launch takes over if the holder exits meanwhile.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      std::string error = os_error("cannot lock " + lock_path.string());
      ::close(lock_fd);
      return unexpected(error);
    }
    // Another instance holds the lock; it may still be starting its listener.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // With 10 s left this waits 5000 ms; past the deadline it still waits 1 ms. As the deadline is
    // tested afterwards, even zero patience gets one attempt.
    if (hand_over(*addr, message, static_cast<int>(std::clamp<long>(left.count(), 1, 5000)))) {
      ::close(lock_fd);
      // No instance and not unresponsive: the launch was handed over.
      return Acquired{};
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::close(lock_fd);
      return Acquired{nullptr, true};
    }
    ::usleep(50'000);
  }

  ::unlink(socket_path.c_str());  // a socket left by a crashed instance
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0 ||
      ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0 ||
      ::listen(listen_fd, 8) != 0) {
    std::string error = os_error("cannot listen on " + socket_path.string());
    if (listen_fd >= 0) ::close(listen_fd);
    ::close(lock_fd);
    return unexpected(error);
  }
  // The new object now owns both descriptors and closes them in its destructor.
  return Acquired{std::make_unique<SingleInstance>(Key{}, lock_fd, listen_fd, socket_path)};
}

Result<SingleInstance::Acquired> SingleInstance::acquire_for_user(const UserPaths& paths,
                                                                  const SecondLaunch& launch) {
  Result<Acquired> acquired = paths.runtime ? acquire(*paths.runtime, launch)
                                            : Result<Acquired>(unexpected(paths.runtime.error()));
  // A handed-over or unresponsive result counts as success here, so a held lock does not lead to a
  // second instance in the fallback folder.
  if (acquired || !paths.state) return acquired;
  const fs::path fallback = *paths.state / "run";
  if (paths.runtime && *paths.runtime == fallback) return acquired;
  auto moved = acquire(fallback, launch);
  if (!moved) return unexpected(acquired.error() + "; " + moved.error());
  std::fprintf(stderr, "[Tavrin Desktop] single instance kept in %s: %s\n", fallback.c_str(),
               acquired.error().c_str());
  return moved;
}

SingleInstance::SingleInstance(Key, int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {
  if (::pipe2(wake_fd_, O_CLOEXEC) != 0) wake_fd_[0] = wake_fd_[1] = -1;
}

// The listener is joined before its descriptors close, so it cannot poll a number reused
// elsewhere. Were the lock released before the unlink, a new instance could bind its socket and
// lose it here.
SingleInstance::~SingleInstance() {
  if (wake_fd_[1] >= 0) {
    char b = 0;
    (void)!::write(wake_fd_[1], &b, 1);
  }
  if (listener_.joinable()) listener_.join();
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  for (int fd : wake_fd_) {
    if (fd >= 0) ::close(fd);
  }
  ::close(lock_fd_);  // releases the lock last, once the socket is gone
}

// Call it once per object, since assigning over a running std::thread ends the program. Later
// launches queue while `callback` runs, and the destructor waits for it.
void SingleInstance::listen(Callback callback) {
  listener_ = std::thread([this, callback = std::move(callback)] {
    set_current_thread_name("tavrin-instance");
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
      int n = ::poll(fds, wake_fd_[0] >= 0 ? 2 : 1, -1);
      if (n < 0 && errno == EINTR) continue;
      // Without a wake pipe just one entry is polled and fds[1].revents stays 0.
      if (n < 0 || (fds[1].revents & POLLIN)) return;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Only this user's processes may hand a launch over.
      ucred cred{};
      socklen_t len = sizeof(cred);
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
        ::close(fd);
        continue;
      }
      std::string message;
      char buf[4096];
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Each wait for more data is limited to 2 s, so a silent sender cannot hold up the
        // listener for good.
        if (::poll(&p, 1, 2000) != 1) break;
        ssize_t r = ::recv(fd, buf, sizeof(buf), 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        message.append(buf, static_cast<std::size_t>(r));
        // Reading stops once the message passes 1 MiB, which bounds its memory.
        if (message.size() > (1u << 20)) break;
      }
      (void)!::send(fd, "1", 1, MSG_NOSIGNAL);
      ::close(fd);
      // Runs after the reply, so the other launch need not wait for the callback.
      if (auto launch = decode(message)) callback(std::move(*launch));
    }
  });
}

}  // namespace tavrin::platform
