/*
 * Starts helper daemons as child processes and waits until they answer. PrivateSessionBus writes
 * its configuration, launches dbus-daemon and polls it; Keyring then joins that bus by its address
 * and waits for the secrets name to appear there. A wait that runs out shows only in ready(), so
 * test it before going on. Keyring keeps a reference to the bus and must be destroyed first.
 */
#pragma once
// A D-Bus session bus of the test's own that starts no service by itself, optionally with a real
// gnome-keyring-daemon on it whose login keyring is unlocked: the program then finds a Secret
// Service exactly when the test wants one. `secret_tool` reads the store as a user's tool would.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness/e2e_driver.hpp"

namespace tavrin::e2e {

class ChildProcess {
 public:
  ChildProcess(std::vector<std::string> argv, const std::vector<std::string>& extra_env,
               const std::string& stdin_text = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& entry : extra_env) {
      // The name keeps its '=', so HOME=/x replaces HOME= and leaves HOMEPAGE= alone; every entry
      // needs an '='.
      const std::string name = entry.substr(0, entry.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
      env.push_back(entry);
    }
    // Filled only once env is complete: the pointers lead into its strings, which a later
    // push_back could move.
    std::vector<char*> envp, args;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    int in[2];
    // Close-on-exec leaves the child only the copy that dup2 puts on its standard input. If it
    // inherited the write end, it would hold its own input open and never see end of file.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (!stdin_text.empty()) (void)!::write(in[1], stdin_text.data(), stdin_text.size());
    ::close(in[1]);
  }
  ~ChildProcess() {
    // After a failed start pid_ is -1, and kill() with -1 would signal every process the user may
    // signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Waits without a time limit, so the child has exited and been reaped when the destructor
    // returns.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Polls `check` until it holds or `timeout` passes.
template <class Check>
bool eventually(Check check, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!check()) {
    // Tested after a failed try, so even a zero timeout gets one try, and a slow check can overrun
    // the limit.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(const std::filesystem::path& root)
      : socket_(root / "bus"), config_(root / "bus.conf") {
    std::filesystem::create_directories(root);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it. It lists no service directory, which is why the bus starts nothing by
    // itself.
    std::ofstream(config_) << R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << socket_.string()
                           << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    // With --nofork the daemon stays the direct child, the process that ChildProcess later signals
    // and reaps.
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + config_.string(), "--nofork"},
        std::vector<std::string>{});
    // The bus itself owns this name, so a yes means that the daemon is answering.
    ready_ = eventually([&] { return has_owner("org.freedesktop.DBus"); });
  }

  bool ready() const { return ready_; }
  std::string address() const { return "unix:path=" + socket_.string(); }
  bool has_owner(const std::string& name) const {
    // An unreachable bus leaves standard output empty and counts as "no owner", so polling can
    // begin before the socket exists.
    return run_command("dbus-send --bus=" + address() +
                       " --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                       "org.freedesktop.DBus.NameHasOwner string:" +
                       name + " 2>/dev/null")
               .find("boolean true") != std::string::npos;
  }

 private:
  std::filesystem::path socket_;
  std::filesystem::path config_;
  std::unique_ptr<ChildProcess> daemon_;
  bool ready_ = false;
};

class Keyring {
 public:
  Keyring(const PrivateSessionBus& bus, const std::filesystem::path& root) : bus_(bus) {
    namespace fs = std::filesystem;
    for (const char* d : {"data", "run", "home"}) fs::create_directories(root / d);
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    // --unlock takes the password from standard input up to end of file, which ChildProcess
    // supplies by closing its end of the pipe.
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock",
                                 "--components=secrets"},
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                                 "XDG_DATA_HOME=" + (root / "data").string(),
                                 "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                 "HOME=" + (root / "home").string()},
        "keyring-password");
    ready_ = eventually([&] { return bus.has_owner("org.freedesktop.secrets"); });
  }
  bool ready() const { return ready_; }

  // What `secret-tool search --all` prints for these attributes ("" when nothing is stored).
  std::string search(const std::string& attributes) const {
    // The shell splits `attributes` into words, such as a name and its value. Error text is merged
    // in, so a non-empty answer alone does not prove that an item is stored.
    return run_command("DBUS_SESSION_BUS_ADDRESS=" + bus_.address() + " secret-tool search --all " +
                       attributes + " 2>&1");
  }

 private:
  const PrivateSessionBus& bus_;
  std::unique_ptr<ChildProcess> daemon_;
  bool ready_ = false;
};

}  // namespace tavrin::e2e
