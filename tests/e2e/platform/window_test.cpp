/*
 * Drives real GTK windows through the platform interface and compares what it reports with what
 * GTK itself holds. A test makes its window through the harness, acts through platform methods or
 * straight on the native widget, and pumps the main loop until the effect shows, because resizing
 * and layout finish later than the call that asks for them. A test that reaches its end destroys
 * its native window.
 */
#include <gtest/gtest.h>

#include "harness.hpp"
#include "platform/gtk/gtk_webview.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace tavrin::e2e {
namespace {

using platform::LogicalBounds;
using platform::PhysicalSize;

// The cast to a reference throws std::bad_cast for a view of another backend, so a wrong type
// cannot pass as an empty allocation.
GtkAllocation allocation_of(platform::WebView& view) {
  GtkAllocation a{};
  gtk_widget_get_allocation(GTK_WIDGET(dynamic_cast<platform::gtk::GtkWebView&>(view).native()),
                            &a);
  return a;
}

::GtkWindow* native_of(platform::Window& window) {
  return dynamic_cast<platform::gtk::GtkShellWindow&>(window).native();
}

// A failed size query counts as a mismatch, so polling with this goes on instead of reading an
// absent value.
bool inner_size_is(platform::Window& window, std::uint32_t width, std::uint32_t height) {
  auto size = window.inner_size();
  return size && *size == PhysicalSize{width, height};
}

TEST(Window, MainWindowLaysOutChildViewsWithoutRaisingItsMinimum) {
  auto window = make_window("layout-main", 1280, 860, 960, 640);
  ASSERT_TRUE(window);
  EXPECT_TRUE(inner_size_is(*window, 1280, 860));
  ASSERT_TRUE(window->scale_factor());
  EXPECT_EQ(*window->scale_factor(), 1.0);

  platform::WebViewSettings toolbar;
  toolbar.label = "layout-toolbar";
  toolbar.url = "about:blank";
  toolbar.bounds = {{0, 0}, {1280, 44}};
  platform::WebViewSettings content;
  content.label = "layout-content";
  content.url = "about:blank";
  // The content fills what the toolbar leaves: 860 - 44 = 816.
  content.bounds = {{0, 44}, {1280, 816}};
  auto top = add_view(*window, toolbar);
  auto body = add_view(*window, content);
  ASSERT_TRUE(top && body);
  EXPECT_EQ(window->webviews().size(), 2u);

  ASSERT_TRUE(pump_until([&] { return allocation_of(*body).height == 816; }));
  auto a = allocation_of(*top);
  EXPECT_EQ((std::array{a.x, a.y, a.width, a.height}), (std::array{0, 0, 1280, 44}));
  a = allocation_of(*body);
  EXPECT_EQ((std::array{a.x, a.y, a.width, a.height}), (std::array{0, 44, 1280, 816}));

  // Resizing: the window follows, tells the program, and the views keep their bounds until moved.
  harness().window_events.clear();
  gtk_window_resize(native_of(*window), 1000, 700);
  ASSERT_TRUE(pump_until([&] { return inner_size_is(*window, 1000, 700); }));
  // The list was emptied before the resize, so events recorded earlier cannot satisfy this.
  EXPECT_TRUE(pump_until([&] {
    for (auto& e : harness().window_events)
      if (e.window == "layout-main" && e.kind == platform::WindowEventKind::Resized) return true;
    return false;
  }));
  // Again the height below the toolbar: 700 - 44 = 656.
  ASSERT_TRUE(body->set_bounds({{0, 44}, {1000, 656}}));
  EXPECT_EQ(*body->bounds(), (LogicalBounds{{0, 44}, {1000, 656}}));
  ASSERT_TRUE(pump_until(
      [&] { return allocation_of(*body).width == 1000 && allocation_of(*body).height == 656; }));

  // Down to the minimum, and no further: the child views' own requests do not count.
  gtk_window_resize(native_of(*window), 960, 640);
  EXPECT_TRUE(pump_until([&] { return inner_size_is(*window, 960, 640); }));
  gtk_window_resize(native_of(*window), 500, 300);
  // The size is already 960x640, so pump_until would succeed at once; a fixed wait gives a wrong
  // shrink time to appear.
  pump_for(300ms);
  EXPECT_TRUE(inner_size_is(*window, 960, 640));

  gtk_widget_destroy(GTK_WIDGET(native_of(*window)));
}

TEST(Window, ShowHideAndStateQueries) {
  auto window = make_window("states", 400, 300);
  ASSERT_TRUE(window);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(native_of(*window))); }));
  EXPECT_TRUE(*window->is_visible());
  ASSERT_TRUE(window->hide());
  EXPECT_FALSE(*window->is_visible());
  ASSERT_TRUE(window->show());
  EXPECT_TRUE(*window->is_visible());
  EXPECT_FALSE(*window->is_minimized());
  EXPECT_TRUE(window->focus());
  EXPECT_TRUE(window->unminimize());
  // The first window still holds this label, hidden or not, so a second one must be refused.
  auto created_again = harness().app->create_window({.label = "states"});
  EXPECT_FALSE(created_again);
  gtk_widget_destroy(GTK_WIDGET(native_of(*window)));
}

}  // namespace
}  // namespace tavrin::e2e
