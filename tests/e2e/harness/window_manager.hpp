#pragma once
// A window manager (openbox) on the test's display, started and ended by the test, for what only
// a window manager does: minimising, restoring, maximising.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tavrin::e2e {

class WindowManager {
 public:
  // `ready` is a file the window manager touches once it runs.
  explicit WindowManager(const std::filesystem::path& ready) {
    using namespace std::chrono_literals;
    const std::string startup = "touch " + ready.string();
    std::vector<std::string> args = {"openbox", "--startup", startup};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "openbox", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (pid_ > 0 && !std::filesystem::exists(ready) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    ready_ = std::filesystem::exists(ready);
  }
  ~WindowManager() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace tavrin::e2e
