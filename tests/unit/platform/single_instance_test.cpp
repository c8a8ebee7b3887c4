#include <gtest/gtest.h>

#include <sys/stat.h>
#include <condition_variable>
#include <mutex>

#include "platform/paths.hpp"
#include "platform/single_instance.hpp"
#include "support_headless/headless_fixture.hpp"

namespace tavrin::platform {
namespace {

TEST(SingleInstance, SecondLaunchHandsOverArgumentsAndFolder) {
  testing::TempFolder temp;
  auto folder = temp.path() / "run" / "cn.tavrin.desktop";
  auto first = SingleInstance::acquire(folder, {"tavrin"}, "/");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->instance);

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> got_args;
  std::string got_cwd;
  first->instance->listen([&](std::vector<std::string> args, std::string cwd) {
    std::lock_guard lock(m);
    got_args = std::move(args);
    got_cwd = std::move(cwd);
    cv.notify_all();
  });

  auto second = SingleInstance::acquire(folder, {"tavrin", "--ignored", ""}, "/home/u");
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->instance) << "the second launch must not become an instance";
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !got_cwd.empty(); }));
  EXPECT_EQ(got_args, (std::vector<std::string>{"tavrin", "--ignored", ""}));
  EXPECT_EQ(got_cwd, "/home/u");
  lock.unlock();

  // Once the first instance is gone the next launch takes over.
  first->instance.reset();
  auto third = SingleInstance::acquire(folder, {"tavrin"}, "/");
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->instance);
}

TEST(SingleInstance, AHeldLockWithoutAnAnswerNeverStartsASecondCopy) {
  testing::TempFolder temp;
  auto folder = temp.path() / "run";
  auto first = SingleInstance::acquire(folder, {}, "/");
  ASSERT_TRUE(first && first->instance);  // holds the lock, but never listens
  auto second = SingleInstance::acquire(folder, {"tavrin"}, "/", std::chrono::milliseconds(300));
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->instance);
  EXPECT_TRUE(second->unresponsive);
}

TEST(SingleInstance, RefusesAFolderOthersCanWrite) {
  testing::TempFolder temp;
  auto folder = temp.path() / "shared";
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0777);
  auto r = SingleInstance::acquire(folder, {}, "/");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("not a private folder"), std::string::npos) << r.error();
}

TEST(UserPaths, XdgFoldersNamedByTheIdentifier) {
  auto env = [](std::map<std::string, std::string> vars) {
    return [vars](const std::string& name) -> std::optional<std::string> {
      auto it = vars.find(name);
      return it == vars.end() ? std::nullopt : std::optional(it->second);
    };
  };
  auto defaults = resolve_user_paths("cn.tavrin.desktop", env({{"HOME", "/home/u"}}));
  EXPECT_EQ(*defaults.data, "/home/u/.local/share/cn.tavrin.desktop");
  EXPECT_EQ(*defaults.config, "/home/u/.config/cn.tavrin.desktop");
  EXPECT_EQ(*defaults.log, "/home/u/.local/state/cn.tavrin.desktop/logs");
  EXPECT_EQ(*defaults.runtime, "/home/u/.local/state/cn.tavrin.desktop/run");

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
