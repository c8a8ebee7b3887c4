// Drives the real program from outside: starts it under the test's display with its own per-user
// folders, reads what it reports, and launches it a second time.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support_headless/headless_fixture.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Program {
 public:
  Program(const fs::path& root, std::vector<std::pair<std::string, std::string>> extra = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    auto set = [&](const std::string& k, const std::string& v) { env.push_back(k + "=" + v); };
    set("HOME", (root / "home").string());
    set("XDG_RUNTIME_DIR", (root / "run").string());
    set("XDG_CONFIG_HOME", (root / "config").string());
    set("XDG_DATA_HOME", (root / "data").string());
    set("XDG_STATE_HOME", (root / "state").string());
    set("TAVRIN_E2E_REPORT", (root / "report.jsonl").string());
    set("TAVRIN_E2E_ARTIFACTS", TAVRIN_E2E_ARTIFACTS);
    for (auto& [k, v] : extra) set(k, v);
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = TAVRIN_E2E_HARNESS;
    char* argv[] = {exe.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      (void)wait_exit(10s);
      if (!exited_) ::kill(pid_, SIGKILL), (void)wait_exit(5s);
    }
  }
  // The exit code, or nothing when the program still runs after `timeout`.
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

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

std::optional<nlohmann::json> wait_report(const fs::path& file, const std::string& event,
                                          std::chrono::seconds timeout = 90s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object() && j.value("event", "") == event) return j;
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

std::vector<nlohmann::json> all_reports(const fs::path& file, const std::string& event) {
  std::vector<nlohmann::json> found;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.value("event", "") == event) found.push_back(j);
  }
  return found;
}

TEST(Program, ShowsMainWindowWithToolbarAboveContent) {
  tavrin::testing::TempFolder root;
  Program program(root.path());
  auto ready = wait_report(root.path() / "report.jsonl", "ready");
  ASSERT_TRUE(ready) << "the program never reported its window";
  EXPECT_EQ((*ready)["inner"], nlohmann::json::array({1280, 860}));
  EXPECT_EQ((*ready)["scale"], 1.0);
  EXPECT_EQ((*ready)["toolbar"], nlohmann::json::array({0, 0, 1280, 44}));
  EXPECT_EQ((*ready)["content"], nlohmann::json::array({0, 44, 1280, 816}));
  EXPECT_EQ((*ready)["content_url"], "https://tavrin.test/papers");

  // The IPC round trip from the local scheme, with the caller as the shell determined it.
  auto calls = all_reports(root.path() / "report.jsonl", "ipc");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["window"], "main");
  EXPECT_EQ(calls[0]["webview"], "main-toolbar");
  EXPECT_EQ(calls[0]["url"], "tavrin://localhost/toolbar.html");
  EXPECT_EQ(calls[0]["payload"]["height"], 44);
  EXPECT_EQ(calls[0]["payload"]["width"], 1280);
  EXPECT_EQ(calls[1]["payload"]["echoed"], nlohmann::json({{"pong", true}}))
      << "the reply reached the page";

  // The screenshot shows the toolbar strip in the built-in page's colour.
  ASSERT_TRUE(ready->contains("screenshot"));
  const std::string shot = (*ready)["screenshot"];
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(shot.c_str(), &error);
  ASSERT_TRUE(pixbuf) << (error ? error->message : "");
  ASSERT_GE(gdk_pixbuf_get_height(pixbuf), 860);
  const guchar* px = gdk_pixbuf_get_pixels(pixbuf) + 20 * gdk_pixbuf_get_rowstride(pixbuf) +
                     4 * gdk_pixbuf_get_n_channels(pixbuf);
  EXPECT_EQ(px[0], 0xf7);
  EXPECT_EQ(px[1], 0xf9);
  EXPECT_EQ(px[2], 0xfb);
  g_object_unref(pixbuf);
  std::printf("screenshot: %s\n", shot.c_str());
}

TEST(Program, SecondLaunchExitsZeroAndBringsTheWindowBack) {
  tavrin::testing::TempFolder root;
  Program first(root.path(), {{"TAVRIN_E2E_HIDE_AFTER_READY", "1"}});
  auto hidden = wait_report(root.path() / "report.jsonl", "hidden");
  ASSERT_TRUE(hidden);
  EXPECT_EQ((*hidden)["visible"], false) << "closing the main window only hides it";

  Program second(root.path());
  EXPECT_EQ(second.wait_exit(30s), 0);
  auto after = wait_report(root.path() / "report.jsonl", "after-second", 30s);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["visible"], true);
  EXPECT_EQ((*after)["windows"], 1);
  EXPECT_EQ(all_reports(root.path() / "report.jsonl", "ready").size(), 1u)
      << "the second launch built nothing";
}

}  // namespace
