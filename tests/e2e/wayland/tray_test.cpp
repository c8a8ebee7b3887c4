// The tray icon of the program, a native client of sway, in a bar of the same sway (waybar, see
// waybar_tray.hpp), clicked with sway's own seat pointer: a left and a right click on the icon
// each open its four-item menu, read over the accessibility bus; a click beside it closes it.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/shown_menu.hpp"
#include "e2e/harness/tray_panel.hpp"
#include "e2e/wayland/sway_test.hpp"
#include "e2e/wayland/waybar_tray.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace e2e = tavrin::e2e;
using e2e::ProgramRun;
using e2e::WaybarTray;

// The centre of what shows on the black bar in the screenshot `file` (the bar's start), once at
// least 40 pixels show there.
std::optional<std::pair<int, int>> drawn_centre(const std::filesystem::path& file) {
  GdkPixbuf* shot = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  if (!shot) return std::nullopt;
  long sx = 0, sy = 0, count = 0;
  const int channels = gdk_pixbuf_get_n_channels(shot);
  for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x) {
      const guchar* p =
          gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * channels;
      if (std::max({p[0], p[1], p[2]}) > 64) sx += x, sy += y, ++count;
    }
  g_object_unref(shot);
  if (count < 40) return std::nullopt;
  return std::pair<int, int>(static_cast<int>(sx / count), static_cast<int>(sy / count));
}

using TrayUnderSway = e2e::SwayTest;

TEST_F(TrayUnderSway, ALeftAndARightClickOnTheIconInTheBarBothOpenTheMenu) {
  ASSERT_TRUE(input().ready()) << "no pointer or keyboard on sway's seat";
  WaybarTray bar(*sway, root.path() / "bar");
  ASSERT_TRUE(bar.ready()) << "the watcher or the bar did not start";
  ProgramRun program(root.path(), client_env());
  ASSERT_TRUE(program.wait_report("ready")) << sway->log_tail();
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (e2e::TrayPanel::registered_items().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  ASSERT_EQ(e2e::TrayPanel::registered_items().size(), 1u) << "the tray icon never registered";

  // The bar draws the icon some time after it registers.
  const auto file = std::filesystem::path(TAVRIN_E2E_ARTIFACTS) / "wayland-tray-bar.png";
  std::optional<std::pair<int, int>> icon;
  deadline = std::chrono::steady_clock::now() + 30s;
  while (!icon && std::chrono::steady_clock::now() < deadline) {
    if (sway->screenshot(file, 0, 0, 200, WaybarTray::kHeight)) icon = drawn_centre(file);
    if (!icon) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(icon) << "the icon does not show on the bar: " << file;

  for (int button : {1, 3}) {
    SCOPED_TRACE("button " + std::to_string(button));
    ASSERT_TRUE(input().click(icon->first, icon->second, button));
    EXPECT_EQ(e2e::shown_menu(WaybarTray::kProgram),
              json::parse(R"(["打开 Tavrin", "刷新", "检查更新", "退出"])"));
    ASSERT_TRUE(input().click(1000, WaybarTray::kHeight / 2));
    ASSERT_EQ(e2e::shown_menu(WaybarTray::kProgram, true), json::array()) << "the menu stayed";
  }
}

}  // namespace
