#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.hpp"
#include "platform/result.hpp"

namespace tavrin::platform {

// What a later launch hands the running instance.
struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
  // The token its launcher gave it, which lets the running instance raise a window; or empty.
  std::string activation_token;
};

// One running instance per user: an exclusive lock file and a listening socket in the user's own
// runtime folder. A later launch finds the lock held, hands itself to the running instance over the
// socket and stops.
class SingleInstance {
 public:
  using Callback = std::function<void(SecondLaunch launch)>;

  struct Acquired {
    std::unique_ptr<SingleInstance> instance;  // null when this launch must not run on
    // Another instance holds the lock but never took the launch: starting anyway would run a
    // second copy beside it (and its start-up cleanup would hit the running one's files).
    bool unresponsive = false;
  };

  // `folder` is created 0700 if missing and must belong to the user.
  // `patience` bounds how long a launch tries to reach a running instance that holds the lock.
  static Result<Acquired> acquire(const std::filesystem::path& folder, const SecondLaunch& launch,
                                  std::chrono::milliseconds patience = std::chrono::seconds(10));

  // The lock in the user's runtime folder or, where that folder cannot hold it (read-only, full),
  // in the state folder's "run", which serves when there is no runtime folder: every launch that
  // meets the same runtime folder falls back alike, so launches still find each other.
  static Result<Acquired> acquire_for_user(const UserPaths& paths, const SecondLaunch& launch);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts accepting later launches on a thread of its own; `callback` runs there for each one.
  void listen(Callback callback);

 private:
  struct Key {};

 public:
  SingleInstance(Key, int lock_fd, int listen_fd, std::filesystem::path socket_path);

 private:
  int lock_fd_;
  int listen_fd_;
  int wake_fd_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  std::thread listener_;
};

}  // namespace tavrin::platform
