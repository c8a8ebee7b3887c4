#pragma once
// A sway compositor for a test: headless, with its own runtime folder, run as the unprivileged
// user "nobody" because sway refuses to run as root. The program connects to its socket by path.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness/e2e_driver.hpp"

namespace tavrin::e2e {

class Sway {
 public:
  // `folder` is created for the compositor; `config` is its configuration file's text.
  Sway(const std::filesystem::path& folder, const std::string& config) : folder_(folder) {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    const passwd* user = ::getpwnam("nobody");
    if (!user) {
      error_ = "there is no user \"nobody\" to run sway as";
      return;
    }
    fs::create_directories(folder / "run");
    std::ofstream(folder / "sway.cfg") << config;
    for (const auto& p : {folder, folder / "run", folder / "sway.cfg"})
      if (::chown(p.c_str(), user->pw_uid, user->pw_gid) != 0) {
        error_ = "cannot hand " + p.string() + " to the user nobody";
        return;
      }
    fs::permissions(folder / "run", fs::perms::owner_all, fs::perm_options::replace);
    const std::string uid = std::to_string(user->pw_uid);
    const std::string gid = std::to_string(user->pw_gid);
    std::vector<std::string> args = {"setpriv",
                                     "--reuid=" + uid,
                                     "--regid=" + gid,
                                     "--clear-groups",
                                     "env",
                                     "-i",
                                     "HOME=" + folder.string(),
                                     "XDG_RUNTIME_DIR=" + (folder / "run").string(),
                                     "PATH=/usr/bin:/bin",
                                     "WLR_BACKENDS=headless",
                                     "WLR_LIBINPUT_NO_DEVICES=1",
                                     "WLR_RENDERER=pixman",
                                     "sway",
                                     "--debug",
                                     "--config",
                                     (folder / "sway.cfg").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_file().c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int spawned = posix_spawnp(&pid_, "setpriv", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      error_ = "cannot start sway through setpriv";
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error_ = "sway ended at start:\n" + log_tail();
        return;
      }
      find_sockets();
      if (!socket_.empty() && !ipc_.empty()) return;
      std::this_thread::sleep_for(50ms);
    }
    error_ = "sway did not open its sockets in 30 s:\n" + log_tail();
  }
  ~Sway() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Sway(const Sway&) = delete;
  Sway& operator=(const Sway&) = delete;

  // Empty once sway runs; otherwise why it does not.
  const std::string& error() const { return error_; }
  // The Wayland socket, as WAYLAND_DISPLAY takes it.
  const std::string& socket() const { return socket_; }
  std::filesystem::path log_file() const { return folder_ / "sway.log"; }
  std::string log() const {
    std::ifstream in(log_file());
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string log_tail() const {
    const std::string text = log();
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
  }

  // swaymsg with its arguments, as sway's IPC answers them.
  nlohmann::json message(const std::string& args) const {
    return nlohmann::json::parse(run_command("swaymsg -r -s '" + ipc_ + "' " + args + " 2>&1"),
                                 nullptr, false);
  }
  // The first view of the tree whose application id is `app_id` (and whose title is `title`, when
  // one is given), or null.
  nlohmann::json view(const std::string& app_id, const std::string& title = {}) const {
    std::function<nlohmann::json(const nlohmann::json&)> find =
        [&](const nlohmann::json& node) -> nlohmann::json {
      if (node.value("app_id", nlohmann::json()).is_string() && node["app_id"] == app_id &&
          (title.empty() || node.value("name", nlohmann::json()) == title))
        return node;
      for (const char* key : {"nodes", "floating_nodes"})
        for (const auto& child : node.value(key, nlohmann::json::array()))
          if (auto found = find(child); !found.is_null()) return found;
      return nullptr;
    };
    return find(message("-t get_tree"));
  }
  // Waits up to `timeout` for the view of `app_id` to satisfy `done`; answers it as last seen.
  nlohmann::json wait_view(const std::string& app_id,
                           const std::function<bool(const nlohmann::json&)>& done,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    return wait_titled(app_id, {}, done, timeout);
  }
  // The same for the view of `app_id` titled `title`.
  nlohmann::json wait_titled(const std::string& app_id, const std::string& title,
                             const std::function<bool(const nlohmann::json&)>& done,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    nlohmann::json found;
    while (std::chrono::steady_clock::now() < deadline) {
      found = view(app_id, title);
      if (found.is_object() && done(found)) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return found;
  }
  // Waits up to `timeout` until no view of `app_id` is titled `title`; answers whether none is.
  bool wait_gone(const std::string& app_id, const std::string& title,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (view(app_id, title).is_null()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // What the compositor shows of the layout's rectangle at (x, y), `width` by `height`, as a PNG
  // (grim); answers whether it was saved.
  bool screenshot(const std::filesystem::path& file, int x, int y, int width, int height) const {
    const std::string geometry = std::to_string(x) + "," + std::to_string(y) + " " +
                                 std::to_string(width) + "x" + std::to_string(height);
    return std::system(("WAYLAND_DISPLAY='" + socket_ + "' grim -g '" + geometry + "' '" +
                        file.string() + "' 2>/dev/null")
                           .c_str()) == 0;
  }
  // Waits for a line of sway's log that holds `text`, after the first `skip` bytes of it.
  bool wait_log(const std::string& text, std::size_t skip,
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string now = log();
      if (now.size() > skip && now.find(text, skip) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  void find_sockets() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "run", ec)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_socket(ec)) continue;
      if (name.starts_with("wayland-")) socket_ = entry.path().string();
      if (name.starts_with("sway-ipc.")) ipc_ = entry.path().string();
    }
  }

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  std::string error_;
  std::string socket_;
  std::string ipc_;
};

}  // namespace tavrin::e2e
