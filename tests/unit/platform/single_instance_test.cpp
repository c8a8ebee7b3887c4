/*
 * Exercises the hand-over between launches of one program, plus the environment lookups that feed
 * it. The first launch to acquire a folder gets an instance and holds its lock; a later one gets
 * no instance, and its arguments, folder and token reach the callback that the first passed to
 * listen. That callback shares a mutex, a condition variable and a result with the test body,
 * which waits on them for at most five seconds. The remaining tests resolve activation tokens and
 * user folders from a map standing in for the environment, so the real one is not consulted by
 * those lookups.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/paths.hpp"
#include "platform/process_info.hpp"
#include "platform/single_instance.hpp"
#include "support_headless/headless_fixture.hpp"

namespace tavrin::platform {
namespace {

// The defaults give a launch with just the program name and an empty token, so a test spells out
// only what it checks.
SecondLaunch launch_in(std::string cwd, std::vector<std::string> args = {"tavrin"},
                       std::string token = {}) {
  return {.args = std::move(args), .cwd = std::move(cwd), .activation_token = std::move(token)};
}

TEST(SingleInstance, LaterLaunchesHandOverArgumentsFolderAndActivationToken) {
  testing::TempFolder temp;
  auto folder = temp.path() / "run" / "cn.tavrin.desktop";
  auto first = SingleInstance::acquire(folder, launch_in("/"));
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->instance);

  std::mutex m;
  std::condition_variable cv;
  std::vector<SecondLaunch> got;
  // Everything is captured by reference, so m, cv and got must outlive any call of this callback.
  // It fills got under m because the test body reads the same vector.
  first->instance->listen([&](SecondLaunch launch) {
    std::lock_guard lock(m);
    got.push_back(std::move(launch));
    cv.notify_all();
  });

  // The three launches differ where a hand-over could lose something: an empty string as last
  // argument, an empty token, and an empty argument list. The list {"tavrin", "--ignored", ""}
  // must arrive with three entries, not two.
  const std::vector<SecondLaunch> launches = {
      launch_in("/home/u", {"tavrin", "--ignored", ""}, "wl-token/1"),
      launch_in("/home/u", {"tavrin"}),  // no token: nothing stands in for one
      launch_in("/tmp", {}, "x11-launch_TIME123"),
  };
  for (const auto& launch : launches) {
    auto second = SingleInstance::acquire(folder, launch);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->instance) << "a later launch must not become an instance";
  }
  // The predicate is checked under m before any waiting, so hand-overs that finished earlier are
  // not missed. Waiting for the full count also makes got[i] below valid, and comparing by index
  // requires arrival in launch order.
  std::unique_lock lock(m);
  ASSERT_TRUE(
      cv.wait_for(lock, std::chrono::seconds(5), [&] { return got.size() == launches.size(); }));
  for (std::size_t i = 0; i < launches.size(); ++i) {
    EXPECT_EQ(got[i].args, launches[i].args) << i;
    EXPECT_EQ(got[i].cwd, launches[i].cwd) << i;
    EXPECT_EQ(got[i].activation_token, launches[i].activation_token) << i;
  }
  // The callback locks m too, so it is released before the instance is torn down; a callback still
  // running then is not blocked by this thread.
  lock.unlock();

  // Once the first instance is gone the next launch takes over.
  first->instance.reset();
  auto third = SingleInstance::acquire(folder, launch_in("/"));
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->instance);
}

// A runtime folder that cannot hold the lock: every launch falls back to the state folder alike, so
// a later launch still hands over instead of running a second copy.
TEST(SingleInstance, LaunchesFallBackAlikeWhereTheRuntimeFolderCannotHoldTheLock) {
  testing::TempFolder temp;
  UserPaths paths;
  paths.state = temp.path() / "state";
  paths.runtime = temp.path() / "run" / "cn.tavrin.desktop";
  // Only the parent is created: opening a file stream makes no folders, and the last path
  // component has to stay free for the plain file written next.
  std::filesystem::create_directories(temp.path() / "run");
  std::ofstream(*paths.runtime) << "not a folder";

  ::testing::internal::CaptureStderr();
  auto first = SingleInstance::acquire_for_user(paths, launch_in("/"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->instance);
  EXPECT_TRUE(std::filesystem::exists(*paths.state / "run" / "instance.lock"));
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // message begins with this prefix. The reason after "cannot create " is left open.
  EXPECT_EQ(err.rfind("[Tavrin Desktop] single instance kept in " +
                          (*paths.state / "run").string() + ": cannot create ",
                      0),
            0u)
      << err;
  std::mutex m;
  std::condition_variable cv;
  bool handed = false;
  first->instance->listen([&](SecondLaunch) {
    std::lock_guard lock(m);
    handed = true;
    cv.notify_all();
  });
  // With the same paths this launch has to reach the same fallback folder by itself; a different
  // choice would find a free lock and yield a second instance.
  auto second = SingleInstance::acquire_for_user(paths, launch_in("/"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->instance);
  EXPECT_FALSE(second->unresponsive);
  std::unique_lock lock(m);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return handed; }));
}

TEST(SingleInstance, AHeldLockWithoutAnAnswerNeverStartsASecondCopy) {
  testing::TempFolder temp;
  auto folder = temp.path() / "run";
  auto first = SingleInstance::acquire(folder, launch_in("/"));
  ASSERT_TRUE(first && first->instance);  // holds the lock, but never listens
  // The short timeout keeps the test quick, since no answer will come. The outcome is a success
  // value with no instance and unresponsive set, which callers can tell from both a hand-over and
  // an error.
  auto second = SingleInstance::acquire(folder, launch_in("/"), std::chrono::milliseconds(300));
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->instance);
  EXPECT_TRUE(second->unresponsive);
}

// The mode is set by chmod after creation because the process umask would mask the bits of a new
// folder. Refusal comes back as an error, not as a result without an instance.
TEST(SingleInstance, RefusesAFolderOthersCanWrite) {
  testing::TempFolder temp;
  auto folder = temp.path() / "shared";
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0777);
  auto r = SingleInstance::acquire(folder, launch_in("/"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("not a private folder"), std::string::npos) << r.error();
}

// The lambda owns a copy of the map, so the lookup stays valid after the argument is gone. A
// missing name gives nullopt while a name set to "" gives an empty string, a difference the token
// cases rely on.
EnvLookup env(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  };
}

// An empty first variable must not hide the second: with XDG_ACTIVATION_TOKEN="" and
// DESKTOP_STARTUP_ID="x11_TIME5" the result is "x11_TIME5".
TEST(LaunchActivationToken, WaylandTokenFirstThenStartupIdAndEmptyCountsAsNone) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string token;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"XDG_ACTIVATION_TOKEN", "wl"}, {"DESKTOP_STARTUP_ID", "x11_TIME5"}}, "wl"},
      {{{"DESKTOP_STARTUP_ID", "x11_TIME5"}}, "x11_TIME5"},
      {{{"XDG_ACTIVATION_TOKEN", ""}, {"DESKTOP_STARTUP_ID", "x11_TIME5"}}, "x11_TIME5"},
      {{{"XDG_ACTIVATION_TOKEN", ""}, {"DESKTOP_STARTUP_ID", ""}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(launch_activation_token(env(c.vars)), c.token);
}

TEST(UserPaths, XdgFoldersNamedByTheIdentifier) {
  auto defaults = resolve_user_paths("cn.tavrin.desktop", env({{"HOME", "/home/u"}}));
  EXPECT_EQ(*defaults.data, "/home/u/.local/share/cn.tavrin.desktop");
  EXPECT_EQ(*defaults.config, "/home/u/.config/cn.tavrin.desktop");
  EXPECT_EQ(*defaults.log, "/home/u/.local/state/cn.tavrin.desktop/logs");
  // Without XDG_RUNTIME_DIR the runtime folder moves below the state folder, as "run".
  EXPECT_EQ(*defaults.runtime, "/home/u/.local/state/cn.tavrin.desktop/run");

  // A relative XDG path is ignored, so config keeps its default under HOME while data and runtime
  // follow their absolute variables.
  auto custom =
      resolve_user_paths("cn.tavrin.desktop", env({{"HOME", "/home/u"},
                                                   {"XDG_DATA_HOME", "/d"},
                                                   {"XDG_CONFIG_HOME", "relative/ignored"},
                                                   {"XDG_RUNTIME_DIR", "/run/user/1000"}}));
  EXPECT_EQ(*custom.data, "/d/cn.tavrin.desktop");
  EXPECT_EQ(*custom.config, "/home/u/.config/cn.tavrin.desktop");
  EXPECT_EQ(*custom.runtime, "/run/user/1000/cn.tavrin.desktop");
}

}  // namespace
}  // namespace tavrin::platform
