// Drives the real program from outside: starts it under the test's display with its own per-user
// folders, reads what it reports, and launches it a second time.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "e2e/harness/e2e_driver.hpp"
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

  // The screenshot shows the toolbar strip in the toolbar page's white.
  ASSERT_TRUE(ready->contains("screenshot"));
  const std::string shot = (*ready)["screenshot"];
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(shot.c_str(), &error);
  ASSERT_TRUE(pixbuf) << (error ? error->message : "");
  ASSERT_GE(gdk_pixbuf_get_height(pixbuf), 860);
  const guchar* px = gdk_pixbuf_get_pixels(pixbuf) + 20 * gdk_pixbuf_get_rowstride(pixbuf) +
                     4 * gdk_pixbuf_get_n_channels(pixbuf);
  EXPECT_EQ(px[0], 0xff);
  EXPECT_EQ(px[1], 0xff);
  EXPECT_EQ(px[2], 0xff);
  g_object_unref(pixbuf);
  std::printf("screenshot: %s\n", shot.c_str());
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

}  // namespace
