// Drives the real program from outside: starts it under the test's display with its own per-user
// folders, reads what it reports, and launches it a second time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/screenshots.hpp"
#include "e2e/harness/window_manager.hpp"
#include "e2e/harness/window_reports.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

using tavrin::e2e::ProgramRun;
using namespace std::chrono_literals;

TEST(Program, ShowsMainWindowWithToolbarAboveContent) {
  tavrin::testing::TempFolder root;
  ProgramRun program(root.path());
  auto ready = program.wait_report("ready");
  ASSERT_TRUE(ready) << "the program never reported its window";
  EXPECT_EQ((*ready)["inner"], nlohmann::json::array({1280, 860}));
  EXPECT_EQ((*ready)["scale"], 1.0);
  EXPECT_EQ((*ready)["toolbar"], nlohmann::json::array({0, 0, 1280, 44}));
  EXPECT_EQ((*ready)["content"], nlohmann::json::array({0, 44, 1280, 816}));
  EXPECT_EQ((*ready)["content_url"], "https://tavrin.test/papers");

  // The IPC round trip from the local scheme, with the caller as the shell determined it.
  auto calls = program.reports("ipc");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["window"], "main");
  EXPECT_EQ(calls[0]["webview"], "main-toolbar");
  EXPECT_EQ(calls[0]["url"], "tavrin://localhost/toolbar.html");
  EXPECT_EQ(calls[0]["payload"]["title"], "Tavrin Toolbar");
  EXPECT_EQ(calls[0]["payload"]["height"], 44);
  EXPECT_EQ(calls[0]["payload"]["width"], 1280);
  EXPECT_EQ(calls[1]["payload"]["echoed"], nlohmann::json({{"pong", true}}))
      << "the reply reached the page";

  // The display shows the toolbar strip in the toolbar page's white; the screenshot stays as an
  // artefact.
  const std::string shot = std::string(TAVRIN_E2E_ARTIFACTS) + "/main-window.png";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  EXPECT_EQ(tavrin::e2e::wait_for_pixels(
                program, shot, {{4, 20, {0xff, 0xff, 0xff}, "toolbar"}}, deadline,
                [](const nlohmann::json&) { return true; }, 0),
            "");
  std::printf("screenshot: %s\n", shot.c_str());
}

// What a window manager, a task bar or a window switcher reads of the main window's icon: the
// program's icon at the usual small sizes (one property of the X server's size limit holds them).
TEST(Program, GivesTheWindowManagerItsIconAtTheUsualSizes) {
  tavrin::testing::TempFolder root;
  ProgramRun program(root.path());
  ASSERT_TRUE(program.wait_report("ready")) << "the program never reported its window";
  const nlohmann::json main = tavrin::e2e::window_report(program, "main");
  ASSERT_TRUE(main.is_object());
  const std::string icons =
      tavrin::e2e::run_command("xprop -id " + std::to_string(main.value("xid", std::uint64_t{0})) +
                               " -notype _NET_WM_ICON | grep -ao 'Icon ([0-9]* x [0-9]*)'");
  for (const char* size : {"16 x 16", "32 x 32", "48 x 48", "64 x 64"})
    EXPECT_THAT(icons, ::testing::HasSubstr(std::string("Icon (") + size + ")")) << icons;
}

TEST(Program, SecondLaunchExitsZeroAndBringsTheWindowBack) {
  tavrin::testing::TempFolder root;
  ProgramRun first(root.path(), {{"TAVRIN_E2E_HIDE_AFTER_READY", "1"}});
  auto hidden = first.wait_report("hidden");
  ASSERT_TRUE(hidden);
  EXPECT_EQ((*hidden)["visible"], false) << "closing the main window only hides it";

  ProgramRun second(root.path());
  EXPECT_EQ(second.wait_exit(30s), 0);
  auto after = first.wait_report("after-second", 30s);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["visible"], true);
  EXPECT_EQ((*after)["windows"], 1);
  EXPECT_EQ(first.reports("ready").size(), 1u) << "the second launch built nothing";
}

// What the X server says of the main window: a property's value as xprop prints it.
std::string x_property(std::uint64_t xid, const std::string& name) {
  return tavrin::e2e::run_command("xprop -id " + std::to_string(xid) + " " + name + " 2>&1");
}

nlohmann::json main_window(ProgramRun& program) {
  auto r = program.ask({{"windows", true}}, "windows");
  if (!r) return nullptr;
  for (const auto& w : (*r)["windows"])
    if (w["label"] == "main") return w;
  return nullptr;
}

nlohmann::json wait_main_window(ProgramRun& program,
                                const std::function<bool(const nlohmann::json&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  nlohmann::json w;
  while (std::chrono::steady_clock::now() < deadline) {
    w = main_window(program);
    if (w.is_object() && done(w)) return w;
    std::this_thread::sleep_for(100ms);
  }
  return w;
}

// Under a window manager a launcher's startup id reaches the minimised window through the running
// instance: the window carries it, is mapped again and has the focus.
TEST(Program, SecondLaunchWithAStartupIdBringsTheMinimisedWindowBackFocused) {
  tavrin::testing::TempFolder root;
  tavrin::e2e::WindowManager wm{root.path() / "wm-ready"};
  ASSERT_TRUE(wm.ready()) << "openbox did not start";
  ProgramRun first(root.path());
  ASSERT_TRUE(first.wait_report("ready"));
  auto shown =
      wait_main_window(first, [](const nlohmann::json& w) { return w["focused"] == true; });
  ASSERT_TRUE(shown.is_object());
  const std::uint64_t xid = shown["xid"];
  EXPECT_THAT(x_property(xid, "WM_CLASS"),
              ::testing::HasSubstr(R"(= "cn.tavrin.desktop", "cn.tavrin.desktop")"))
      << "the window class names the desktop entry";

  first.control({{"window", "minimize"}});
  auto minimised =
      wait_main_window(first, [](const nlohmann::json& w) { return w["minimized"] == true; });
  ASSERT_EQ(minimised["minimized"], true);
  EXPECT_THAT(x_property(xid, "WM_STATE"), ::testing::HasSubstr("Iconic"));

  // A launcher's id carries the time of the user's action, here the X server's own.
  const std::string token =
      "e2e-launcher-1-" + std::to_string(::getpid()) + "_TIME" + minimised["x11_time"].dump();
  ProgramRun second(root.path(), {{"DESKTOP_STARTUP_ID", token}, {"XDG_ACTIVATION_TOKEN", ""}});
  EXPECT_EQ(second.wait_exit(30s), 0);
  auto handed = first.wait_report("second-instance", 30s);
  ASSERT_TRUE(handed);
  EXPECT_EQ((*handed)["activation_token"], token);

  auto back = wait_main_window(first, [](const nlohmann::json& w) {
    return w["minimized"] == false && w["focused"] == true;
  });
  EXPECT_EQ(back["minimized"], false);
  EXPECT_EQ(back["focused"], true);
  EXPECT_THAT(x_property(xid, "WM_STATE"), ::testing::HasSubstr("Normal"));
  EXPECT_THAT(x_property(xid, "_NET_STARTUP_ID"), ::testing::HasSubstr('"' + token + '"'));
  EXPECT_EQ(first.reports("ready").size(), 1u) << "the second launch built nothing";
}

// A second launch can arrive before the first one has finished its setup: its hand-over waits for
// the setup, so the first instance stays with one main window whatever the timing. Pairs run a few
// at a time, each in folders of its own.
TEST(Program, LaunchesCloseTogetherLeaveOneInstanceWithOneMainWindow) {
  constexpr int kPairs = 50;
  constexpr int kAtOnce = 5;
  struct Pair {
    int gap_ms;
    tavrin::testing::TempFolder root;
    std::unique_ptr<ProgramRun> first;
    std::unique_ptr<ProgramRun> second;
  };
  for (int batch = 0; batch < kPairs / kAtOnce; ++batch) {
    std::vector<std::unique_ptr<Pair>> pairs;
    for (int i = 0; i < kAtOnce; ++i) {
      auto pair = std::make_unique<Pair>();
      pair->gap_ms = (batch * kAtOnce + i) % 51;
      pair->first = std::make_unique<ProgramRun>(pair->root.path());
      std::this_thread::sleep_for(std::chrono::milliseconds(pair->gap_ms));
      pair->second = std::make_unique<ProgramRun>(pair->root.path());
      pairs.push_back(std::move(pair));
    }
    for (auto& pair : pairs) {
      SCOPED_TRACE("launches " + std::to_string(pair->gap_ms) + " ms apart");
      // Whichever took the lock stays; the other hands over and ends with 0. Their reports share
      // one file, and only the one that stays writes any.
      auto setup = pair->first->wait_report("setup", 90s);
      ASSERT_TRUE(setup);
      EXPECT_EQ((*setup)["ok"], true);
      auto after = pair->first->wait_report("after-second", 90s);
      ASSERT_TRUE(after);
      EXPECT_EQ((*after)["windows"], 1);
      EXPECT_EQ((*after)["visible"], true);
      std::optional<int> first_code;
      std::optional<int> second_code;
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (!first_code && !second_code && std::chrono::steady_clock::now() < deadline) {
        first_code = pair->first->wait_exit(20ms);
        if (!first_code) second_code = pair->second->wait_exit(20ms);
      }
      ASSERT_TRUE(first_code || second_code) << "neither launch ended";
      EXPECT_EQ(first_code.value_or(second_code.value_or(-1)), 0);
      // The one that stays is still there once its setup and the hand-over are both done.
      ProgramRun& stays = first_code ? *pair->second : *pair->first;
      EXPECT_FALSE(stays.wait_exit(300ms)) << "both launches ended";
    }
  }
}

TEST(Program, WithoutADisplayItEndsWithTheBuildFailureAndCode101) {
  tavrin::testing::TempFolder root;
  std::filesystem::create_directories(root.path() / "run");
  std::filesystem::permissions(root.path() / "run", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  const std::string dir = root.path().string();
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + dir +
                              " XDG_RUNTIME_DIR=" + dir + "/run XDG_DATA_HOME=" + dir +
                              "/data XDG_STATE_HOME=" + dir + "/state XDG_CONFIG_HOME=" + dir +
                              "/config " TAVRIN_PROGRAM " 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_TRUE(out);
  std::string text;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof(buffer), out)) text.append(buffer, n);
  const int status = ::pclose(out);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 101) << text;
  EXPECT_THAT(text,
              ::testing::HasSubstr("failed to build Tavrin desktop app: cannot open display"));
}

}  // namespace
