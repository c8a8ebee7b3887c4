#pragma once
// A pointer and a keyboard on sway's seat: tavrin_e2e_seat_input plugs a virtual pointer and a
// virtual keyboard into the seat (a headless sway has neither, so its clients get no pointer, no
// keyboard focus and no keys), and sway's own `seat seat0 cursor` commands move the pointer and
// press its buttons. Clients see real input events with the compositor's serials, as from a mouse;
// keys typed through the compositor (wtype) reach the window that has the focus.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "e2e/wayland/sway.hpp"

namespace tavrin::e2e {

class SeatInput {
 public:
  SeatInput(const Sway& sway, const std::string& helper) : sway_(sway) {
    using namespace std::chrono_literals;
    int in[2];
    int out[2];
    if (::pipe(in) != 0) return;
    if (::pipe(out) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (!std::string(*e).starts_with("WAYLAND_DISPLAY=")) env.emplace_back(*e);
    env.push_back("WAYLAND_DISPLAY=" + sway.socket());
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = helper;
    char* argv[] = {exe.data(), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    // "ready" once the devices exist; then the seat says it has a pointer (1) and a keyboard (2).
    std::string said;
    char c;
    while (pid_ > 0 && said.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1)
      said += c;
    ::close(out[0]);
    if (said != "ready\n") return;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      const nlohmann::json seats = sway.message("-t get_seats");
      if (seats.is_array() && !seats.empty() && (seats[0].value("capabilities", 0) & 3) == 3) {
        ready_ = true;
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  ~SeatInput() {
    if (stdin_ >= 0) ::close(stdin_);  // the helper ends when its input does
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  SeatInput(const SeatInput&) = delete;
  SeatInput& operator=(const SeatInput&) = delete;

  bool ready() const { return ready_; }

  // Puts the pointer at (x, y) of the layout, then presses and releases `button` (1 left, 3
  // right) there. Answers whether sway took every command.
  bool click(int x, int y, int button = 1) const {
    // sway leaves a coordinate of 0 as it was.
    const std::string at = std::to_string(std::max(1, x)) + " " + std::to_string(std::max(1, y));
    const std::string name = "button" + std::to_string(button);
    return ok("'seat seat0 cursor set " + at + "'") &&
           ok("'seat seat0 cursor press " + name + "'") &&
           ok("'seat seat0 cursor release " + name + "'");
  }

 private:
  bool ok(const std::string& command) const {
    const nlohmann::json answer = sway_.message(command);
    return answer.is_array() && !answer.empty() && answer[0].value("success", false);
  }

  const Sway& sway_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool ready_ = false;
};

}  // namespace tavrin::e2e
