#pragma once
// Drives the program harness (tavrin_e2e_app) from a test: starts it with its own per-user
// folders under the test's display, reads what it reports, sends it control lines.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/harness/hex_bytes.hpp"

extern char** environ;

namespace tavrin::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a shell command line and answers what it printed on standard output.
inline std::string run_command(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

class ProgramRun {
 public:
  // `root` holds the per-user folders, the report and the control file.
  // `exe` and `args` start another copy of the harness (args after the program's own name).
  // With `capture_stderr`, what the program writes to standard error goes to stderr_file().
  explicit ProgramRun(const fs::path& root,
                      std::vector<std::pair<std::string, std::string>> extra = {},
                      std::string exe = TAVRIN_E2E_HARNESS, std::vector<std::string> args = {},
                      bool capture_stderr = false)
      : root_(root) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    // Replaces an inherited value: the first of two entries of a name is the one that counts.
    auto set = [&](const std::string& k, const std::string& v) {
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(k + "="); });
      env.push_back(k + "=" + v);
    };
    set("HOME", (root / "home").string());
    set("XDG_RUNTIME_DIR", (root / "run").string());
    set("XDG_CONFIG_HOME", (root / "config").string());
    set("XDG_DATA_HOME", (root / "data").string());
    set("XDG_STATE_HOME", (root / "state").string());
    set("TAVRIN_E2E_REPORT", report_file().string());
    set("TAVRIN_E2E_CONTROL", (root / "control.jsonl").string());
    for (auto& [k, v] : extra) set(k, v);
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(root / "control.jsonl", std::ios::app).flush();
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{exe.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture_stderr)
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file().c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;
  ~ProgramRun() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      if (!wait_exit(10s)) {
        ::kill(pid_, SIGKILL);
        (void)wait_exit(5s);
      }
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  fs::path report_file() const { return root_ / "report.jsonl"; }
  fs::path stderr_file() const { return root_ / "stderr.log"; }
  // What the program wrote to standard error so far (with `capture_stderr`).
  std::string stderr_text() const {
    std::ifstream in(stderr_file());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The exit code, or nothing when it still runs after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  std::vector<nlohmann::json> reports(const std::string& event) const {
    std::vector<nlohmann::json> found;
    std::ifstream in(report_file());
    std::string line;
    while (std::getline(in, line)) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object() && j.value("event", "") == event) found.push_back(std::move(j));
    }
    return found;
  }

  // The first report of `event` for which `match` holds, waiting up to `timeout`.
  template <class Match>
  std::optional<nlohmann::json> wait_report_if(const std::string& event, Match match,
                                               std::chrono::milliseconds timeout = 90s) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      for (auto& r : reports(event)) {
        if (match(r)) return r;
      }
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }
  std::optional<nlohmann::json> wait_report(const std::string& event,
                                            std::chrono::milliseconds timeout = 90s) const {
    return wait_report_if(
        event, [](const nlohmann::json&) { return true; }, timeout);
  }

  // Evaluates `script` in the web view `webview` of the running program.
  void eval(const std::string& webview, const std::string& script) const {
    control({{"webview", webview}, {"eval", script}});
  }
  // Sends the harness one control line (see app_harness.cpp).
  void control(const nlohmann::json& line) const {
    std::ofstream(root_ / "control.jsonl", std::ios::app) << line.dump() << "\n";
  }
  // Sends `line` with a fresh "tag" and waits for the report of `event` that carries it back.
  std::optional<nlohmann::json> ask(nlohmann::json line, const std::string& event,
                                    std::chrono::milliseconds timeout = 30s) {
    const int tag = ++tags_;
    line["tag"] = tag;
    control(line);
    return wait_report_if(
        event, [&](const nlohmann::json& r) { return r.value("tag", -1) == tag; }, timeout);
  }
  // Loads `url` in the web view `webview`, as the program itself would.
  void navigate(const std::string& webview, const std::string& url) const {
    std::ofstream(root_ / "control.jsonl", std::ios::app)
        << nlohmann::json{{"webview", webview}, {"navigate", url}}.dump() << "\n";
  }

  // What GTK made of the main window's layout (the harness's "layout" report), after a screenshot
  // of the main window into `screenshot` when one is given; an empty object when no report came.
  nlohmann::json layout(const std::optional<fs::path>& screenshot = std::nullopt,
                        std::chrono::milliseconds timeout = 30s) {
    const int tag = ++layout_tag_;
    nlohmann::json line{{"layout", tag}};
    if (screenshot) line["screenshot"] = screenshot->string();
    control(line);
    auto r = wait_report_if(
        "layout", [&](const nlohmann::json& j) { return j.value("tag", 0) == tag; }, timeout);
    return r ? *r : nlohmann::json::object();
  }

 private:
  fs::path root_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int tags_ = 0;
  int layout_tag_ = 0;
};

}  // namespace tavrin::e2e
