/*
 * Pins down the stored update state: its exact JSON, the script that carries it to the pages, and
 * the rules for replacing it. The store tests run on a headless app with two web views and count
 * the scripts evaluated there. Storing and pushing are separate effects, so most cases check both.
 * The stored phase doubles as the update lock: begin_desktop_update() takes it by moving to
 * Checking, and later calls are refused while a busy phase is stored.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support_headless/headless_fixture.hpp"
#include "updates/update_store.hpp"

namespace tavrin::updates {
namespace {

using P = DesktopUpdatePhase;

// Keys come in alphabetical order, and missing values are written as null, not left out.
TEST(DesktopUpdateState, IdleStateBytes) {
  EXPECT_EQ(to_json(DesktopUpdateState{}),
            R"({"available":false,"downloadedBytes":0,"errorCode":null,"installing":false,)"
            R"("mandatory":false,"minimumSupportedVersion":null,"notes":null,"phase":"idle",)"
            R"("policy":"prompt","totalBytes":null,"version":null})");
}

TEST(DesktopUpdateState, FullStateBytesKeepUtf8AndEscapes) {
  DesktopUpdateMetadata meta{"0.1.0", "修复 \"引号\"\n第二行", true,
                             DesktopUpdatePolicy::Mandatory};
  // An empty error code and a total of 0 are real values and must not turn into null.
  auto s =
      desktop_update_state_with_metadata(P::Downloading, "0.2.0", 1024, 0, std::string(""), meta);
  EXPECT_EQ(to_json(s),
            R"({"available":true,"downloadedBytes":1024,"errorCode":"","installing":true,)"
            R"("mandatory":true,"minimumSupportedVersion":"0.1.0","notes":"修复 \"引号\"\n第二行",)"
            R"("phase":"downloading","policy":"mandatory","totalBytes":0,"version":"0.2.0"})");
  EXPECT_EQ(to_json(s), to_json(desktop_update_state_with_metadata(P::Downloading, "0.2.0", 1024, 0,
                                                                   std::string(""), meta)));
}

TEST(DesktopUpdateState, ConstructorDerivesAvailableAndInstalling) {
  // Only Idle makes an update unavailable. ReadyToInstall and PendingRestart do not count as
  // installing, although they still block a new update, so `installing` alone does not tell
  // whether the lock is taken.
  const std::tuple<P, bool, bool, const char*> cases[] = {
      {P::Idle, false, false, "idle"},
      {P::Available, true, false, "available"},
      {P::Checking, true, true, "checking"},
      {P::Downloading, true, true, "downloading"},
      {P::Verifying, true, true, "verifying"},
      {P::Installing, true, true, "installing"},
      {P::ReadyToInstall, true, false, "readyToInstall"},
      {P::PendingRestart, true, false, "pendingRestart"},
      {P::Error, true, false, "error"},
  };
  for (const auto& [phase, available, installing, text] : cases) {
    auto s = desktop_update_state_with_metadata(phase, "9.9.9", 0, std::nullopt, std::nullopt, {});
    EXPECT_EQ(s.available, available) << text;
    EXPECT_EQ(s.installing, installing) << text;
    EXPECT_STREQ(phase_text(phase), text);
  }
}

// The page's global is set before the hook and the event, so a handler that reads it sees the new
// state. The `?.` lets pages without the hook take the script. The update flow fixture cuts the
// JSON out of the "const state" line, so a change of that line must be made there too.
TEST(Broadcast, ScriptBytes) {
  EXPECT_EQ(
      desktop_update_state_script("{}"),
      "(() => {\n"
      "  const state = {};\n"
      "  window.__TAVRIN_DESKTOP_UPDATE_STATE__ = state;\n"
      "  window.__tavrinDesktopSetUpdateState?.(state);\n"
      "  window.dispatchEvent(new CustomEvent('tavrin-desktop:update-state', { detail: state }));\n"
      "})();");
}

class UpdateStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app->manage(runtime);
    auto window = app->create_window({.label = "main"});
    ASSERT_TRUE(window);
    ASSERT_TRUE(app->add_child_webview(**window, {.label = "main-toolbar", .url = "toolbar.html"}));
    ASSERT_TRUE(app->add_child_webview(
        **window, {.label = "main-content", .url = "https://tavrin.test/papers"}));
  }
  // Counts the content view alone, so one push to both views counts as one.
  std::size_t pushes() const { return app->headless_webview("main-content")->evaluated().size(); }
  DesktopUpdateState state(P phase) {
    return desktop_update_state_with_metadata(phase, "0.2.0", 0, std::nullopt, std::nullopt, {});
  }

  testing::TempFolder temp;
  std::unique_ptr<platform::headless::HeadlessApp> app = testing::bare_app(temp.path());
  std::shared_ptr<DesktopUpdateRuntimeState> runtime =
      std::make_shared<DesktopUpdateRuntimeState>();
};

TEST_F(UpdateStoreTest, ReplaceStoresAndPushesToEveryWebView) {
  // With false the state is stored but no page hears of it.
  replace_desktop_update_state(*app, state(P::Available), false);
  EXPECT_EQ(current_desktop_update_state(*app).phase, P::Available);
  EXPECT_EQ(pushes(), 0u);
  replace_desktop_update_state(*app, state(P::Error), true);
  ASSERT_EQ(pushes(), 1u);
  EXPECT_EQ(app->headless_webview("main-toolbar")->evaluated(),
            app->headless_webview("main-content")->evaluated());
  EXPECT_NE(app->headless_webview("main-content")->evaluated()[0].find(to_json(state(P::Error))),
            std::string::npos);
}

TEST_F(UpdateStoreTest, UnlessActiveRespectsTheUpdateLock) {
  // Downloading holds the lock, so the call below must change neither the stored state nor the
  // pages.
  replace_desktop_update_state(*app, state(P::Downloading), false);
  EXPECT_FALSE(replace_desktop_update_state_unless_active(*app, state(P::Available)));
  EXPECT_EQ(current_desktop_update_state(*app).phase, P::Downloading);
  EXPECT_EQ(pushes(), 0u);
  // A failed update releases the lock just as Idle and Available do. Each round pushes once, which
  // gives the 3 below.
  for (P stored : {P::Error, P::Available, P::Idle}) {
    replace_desktop_update_state(*app, state(stored), false);
    EXPECT_TRUE(replace_desktop_update_state_unless_active(*app, state(P::Available)));
  }
  EXPECT_EQ(pushes(), 3u);
}

TEST_F(UpdateStoreTest, BeginTakesTheLockOnce) {
  // A prepared update and a pending restart also refuse, so a finished download is not started
  // over.
  for (P busy : {P::ReadyToInstall, P::PendingRestart, P::Checking}) {
    replace_desktop_update_state(*app, state(busy), false);
    auto r = begin_desktop_update(*app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "更新正在进行或已准备，请在更新窗口查看进度。");
  }
  auto error_state = state(P::Error);
  error_state.error_code = "download_failed";
  error_state.downloaded_bytes = 7;
  error_state.total_bytes = 9;
  replace_desktop_update_state(*app, error_state, false);
  auto previous = begin_desktop_update(*app);
  ASSERT_TRUE(previous);
  // The caller gets the complete earlier state back, including the error code and byte counts that
  // the new state clears.
  EXPECT_EQ(*previous, error_state);
  auto now = current_desktop_update_state(*app);
  EXPECT_EQ(now.phase, P::Checking);
  EXPECT_TRUE(now.installing);
  EXPECT_TRUE(now.available);
  EXPECT_FALSE(now.error_code);
  EXPECT_EQ(now.downloaded_bytes, 0u);
  EXPECT_FALSE(now.total_bytes);
  // The version survives the reset, so pages can still name the release while the check runs.
  EXPECT_EQ(now.version, "0.2.0");
  EXPECT_EQ(pushes(), 1u);

  replace_desktop_update_state(*app, DesktopUpdateState{}, false);
  ASSERT_TRUE(begin_desktop_update(*app));
  // Availability is carried over from the earlier state. The constructor would derive true for
  // Checking, but nothing was known to be available when this update began from Idle.
  EXPECT_FALSE(current_desktop_update_state(*app).available);
}

TEST_F(UpdateStoreTest, ConcurrentBeginsLetExactlyOneThrough) {
  std::atomic<int> wins{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // All eight threads race for the lock from Idle; testing the phase and setting it must be
      // one step, or two could win.
      if (begin_desktop_update(*app)) ++wins;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wins.load(), 1);
  // Pushes made on other threads wait for the app's loop, so they are counted after it has run.
  app->pump();
  EXPECT_EQ(pushes(), 1u);
}

TEST_F(UpdateStoreTest, PoisonedStateFallsBackAsDocumented) {
  replace_desktop_update_state(*app, state(P::Available), false);
  // An exception thrown while the lock is held poisons the state for later users.
  EXPECT_THROW((void)runtime->state.with_lock(
                   [](DesktopUpdateState&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  // Reading falls back to the idle default, not to the Available state stored before.
  EXPECT_EQ(current_desktop_update_state(*app), DesktopUpdateState{});
  // A poisoned state counts as active here, so nothing is replaced or pushed.
  EXPECT_FALSE(replace_desktop_update_state_unless_active(*app, state(P::Error)));
  EXPECT_EQ(pushes(), 0u);
  replace_desktop_update_state(*app, state(P::Error), true);
  EXPECT_EQ(pushes(), 1u) << "the push still happens";
  auto r = begin_desktop_update(*app);
  ASSERT_FALSE(r);
  // This text differs from the busy message, so the user is told to try again later instead of to
  // look at the progress.
  EXPECT_EQ(r.error(), "桌面更新状态暂时不可用，请稍后重试。");
}

}  // namespace
}  // namespace tavrin::updates
