/*
 * Covers how windows close, how work reaches the main thread, how extra launches end and what a
 * window shows. The close cases read the events recorded by the shared handlers. The launch cases
 * start this same executable again in another mode and keep the main loop turning, since the
 * running app may have to answer the child. The last case saves a picture of a window and checks
 * its size and one pixel.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "harness.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/window_snapshot.hpp"

namespace tavrin::e2e {
namespace {

using platform::WindowEventKind;

int count_events(const std::string& window, WindowEventKind kind) {
  int n = 0;
  for (auto& e : harness().window_events) n += e.window == window && e.kind == kind;
  return n;
}

TEST(Close, PreventedRequestKeepsTheWindow) {
  harness().keep_open = {"kept"};
  harness().window_events.clear();
  auto window = make_window("kept", 300, 200);
  ASSERT_TRUE(window);
  // Succeeds even though the close is prevented, so the result doesn't tell whether the window
  // went away.
  ASSERT_TRUE(window->close());
  // The window manager's path: a delete event.
  gtk_window_close(dynamic_cast<platform::gtk::GtkShellWindow&>(*window).native());
  // The count includes the request from close() above, so the delete event has to bring it to 2.
  EXPECT_TRUE(pump_until([] { return count_events("kept", WindowEventKind::CloseRequested) == 2; }))
      << count_events("kept", WindowEventKind::CloseRequested);
  EXPECT_TRUE(window->alive());
  EXPECT_EQ(harness().app->window("kept"), window);
  harness().keep_open.clear();
  ASSERT_TRUE(window->close());
  EXPECT_FALSE(window->alive());
}

TEST(Close, UnpreventedRequestDestroysWindowAndViews) {
  harness().window_events.clear();
  auto window = make_window("doomed", 300, 200);
  ASSERT_TRUE(window);
  platform::WebViewSettings settings;
  settings.label = "doomed-view";
  settings.url = "about:blank";
  auto view = add_view(*window, settings);
  ASSERT_TRUE(view);
  ASSERT_TRUE(window->close());
  // Nothing is pumped in between: the events and the teardown must be complete when close()
  // returns.
  EXPECT_EQ(count_events("doomed", WindowEventKind::CloseRequested), 1);
  EXPECT_EQ(count_events("doomed", WindowEventKind::Destroyed), 1);
  EXPECT_FALSE(window->alive());
  EXPECT_FALSE(view->alive());
  EXPECT_EQ(harness().app->window("doomed"), nullptr);
  EXPECT_EQ(harness().app->webview("doomed-view"), nullptr);
  EXPECT_FALSE(window->show());
  EXPECT_FALSE(window->inner_size());
  EXPECT_FALSE(view->eval("1"));
  EXPECT_FALSE(view->url());
  EXPECT_FALSE(harness().app->add_child_webview(*window, {.label = "late-child"}));
}

TEST(PostToMain, RunsInlineOnMainAndQueuedFromOtherThreads) {
  auto* app = harness().app;
  bool inline_ran = false;
  app->post_to_main([&] { inline_ran = true; });
  EXPECT_TRUE(inline_ran);

  std::atomic<int> ran{0};
  std::atomic<bool> all_on_main{true};
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i)
      app->post_to_main([&] {
        all_on_main = all_on_main && app->is_main_thread();
        ++ran;
      });
  });
  // Joining before the loop is pumped works only as long as posting doesn't wait for the main
  // thread.
  poster.join();
  EXPECT_TRUE(pump_until([&] { return ran == 100; }));
  EXPECT_TRUE(all_on_main);
  EXPECT_FALSE(std::async(std::launch::async, [&] { return app->is_main_thread(); }).get());
}

// A status of -1 stands for a child that didn't start or didn't exit normally.
struct Child {
  int status = -1;
  std::string err;
};

Child run_self(const std::string& mode, const std::vector<std::string>& extra_env = {}) {
  std::vector<std::string> args = {harness().executable, "--mode=" + mode, "--marker-argument"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar** env = g_get_environ();
  for (auto& e : extra_env) {
    auto eq = e.find('=');
    env = g_environ_setenv(env, e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), TRUE);
  }
  Child child;
  std::atomic<bool> done{false};
  // g_spawn_sync blocks until the child ends, so it runs on a thread of its own while this one
  // pumps the main loop.
  std::thread runner([&] {
    gchar* err = nullptr;
    gint status = -1;
    g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err,
                 &status, nullptr);
    child.err = err ? err : "";
    g_free(err);
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    done = true;
  });
  pump_until([&] { return done.load(); }, 30s);
  // Needed after a time-out as well, since the thread still uses argv, env and child.
  runner.join();
  g_strfreev(env);
  return child;
}

TEST(Startup, SecondLaunchHandsItsArgumentsOverAndExitsZero) {
  Child child = run_self("second");
  // In this mode setup would exit with 3, so 0 shows that it was never reached.
  EXPECT_EQ(child.status, 0) << child.err;
  auto& h = harness();
  EXPECT_TRUE(pump_until([&] {
    // Held for one check at a time, so the task that delivers the launch can get in between.
    std::lock_guard lock(h.second_mutex);
    return !h.second_launches.empty();
  }));
  std::lock_guard lock(h.second_mutex);
  ASSERT_FALSE(h.second_launches.empty());
  auto& args = h.second_launches.back();
  EXPECT_NE(std::find(args.begin(), args.end(), "--marker-argument"), args.end());
}

TEST(Startup, FailingSetupEndsWithCode101AndTheMessage) {
  // With a runtime folder of its own the child doesn't join the running instance and gets as far
  // as its setup.
  auto runtime = std::filesystem::path(std::getenv("XDG_STATE_HOME")) / "other-runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  Child child = run_self("fail-setup", {"XDG_RUNTIME_DIR=" + runtime.string()});
  EXPECT_EQ(child.status, 101);
  EXPECT_NE(child.err.find(
                "Failed to setup app: error encountered during setup hook: deliberate failure"),
            std::string::npos)
      << child.err;
}

TEST(Snapshot, SavesWhatTheWindowShows) {
  serve("/shot.html", R"html(<!doctype html><body style="margin:0;background:rgb(200,30,40)">
    <h1 style="color:white">Tavrin</h1>
    <script>window.__TAVRIN_SHELL_IPC__.invoke('test:report', { name: 'shot', value: 1 });</script>
    </body>)html");
  harness().reports.clear();
  auto window = make_window("shot", 480, 320);
  ASSERT_TRUE(window);
  platform::WebViewSettings settings;
  settings.label = "shot-view";
  settings.url = "shot.html";
  settings.bounds = {{0, 0}, {480, 320}};
  ASSERT_TRUE(add_view(*window, settings));
  ASSERT_NE(wait_report("shot"), nullptr);

  auto file = std::filesystem::path(TAVRIN_E2E_ARTIFACTS) / "platform-window.png";
  std::filesystem::create_directories(file.parent_path());
  // The first frames may still be on their way to the display.
  GdkPixbuf* image = nullptr;
  pump_until(
      [&] {
        pump_for(100ms);
        if (!platform::gtk::save_window_png(*window, file)) return false;
        // Drops the picture of the previous attempt; the one that ends the wait is kept for the
        // checks below.
        if (image) g_object_unref(image);
        image = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
        if (!image) return false;
        // Row 240, column 400, well away from the heading; rows are addressed by rowstride because
        // they may be padded.
        const guchar* p = gdk_pixbuf_get_pixels(image) + 240 * gdk_pixbuf_get_rowstride(image) +
                          400 * gdk_pixbuf_get_n_channels(image);
        return std::abs(p[0] - 200) < 8 && std::abs(p[1] - 30) < 8 && std::abs(p[2] - 40) < 8;
      },
      15s);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(image), 480);
  EXPECT_EQ(gdk_pixbuf_get_height(image), 320);
  const guchar* p = gdk_pixbuf_get_pixels(image) + 240 * gdk_pixbuf_get_rowstride(image) +
                    400 * gdk_pixbuf_get_n_channels(image);
  // Dividing by 8 leaves room for a small colour drift: 25 accepts red from 200 to 207, 3 accepts
  // green from 24 to 31 and 5 accepts blue from 40 to 47.
  EXPECT_EQ((std::array{int(p[0]) / 8, int(p[1]) / 8, int(p[2]) / 8}),
            (std::array{200 / 8, 30 / 8, 40 / 8}));
  g_object_unref(image);
  std::printf("screenshot: %s\n", file.c_str());
  EXPECT_TRUE(window->close());
}

}  // namespace
}  // namespace tavrin::e2e
