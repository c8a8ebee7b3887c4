/*
 * Checks the pure calculations behind the main window: how its inner size is split between toolbar
 * and content, which start URL is built from the active host, and how the user agent begins.
 */
#include <gtest/gtest.h>

#include "desktop_shell/channel.hpp"
#include "desktop_shell/main_window.hpp"

namespace tavrin::desktop_shell {
namespace {

using platform::LogicalBounds;

// The inner size is in physical pixels, the expected bounds in logical ones.
struct LayoutCase {
  platform::PhysicalSize inner;
  double scale;
  LogicalBounds toolbar;
  LogicalBounds content;
};

TEST(MainWindowLayout, ToolbarOnTopContentBelowNeverNegative) {
  // The size is divided by the scale first: 2560x1720 at 2 becomes 1280x860, leaving 860-44=816
  // for the content. At height 30 the toolbar shrinks to 30 and the content gets 0, not -14.
  const LayoutCase cases[] = {
      {{1280, 860}, 1, {{0, 0}, {1280, 44}}, {{0, 44}, {1280, 816}}},
      {{960, 640}, 1, {{0, 0}, {960, 44}}, {{0, 44}, {960, 596}}},
      {{1280, 30}, 1, {{0, 0}, {1280, 30}}, {{0, 30}, {1280, 0}}},
      {{1280, 0}, 1, {{0, 0}, {1280, 0}}, {{0, 0}, {1280, 0}}},
      {{2560, 1720}, 2, {{0, 0}, {1280, 44}}, {{0, 44}, {1280, 816}}},
  };
  for (const auto& c : cases) {
    auto layout = main_window_layout(c.inner, c.scale);
    EXPECT_EQ(layout.toolbar, c.toolbar)
        << c.inner.width << "x" << c.inner.height << "@" << c.scale;
    EXPECT_EQ(layout.content, c.content)
        << c.inner.width << "x" << c.inner.height << "@" << c.scale;
  }
}

TEST(StartUrl, ExactlyOneSlashBeforePapers) {
  override_host_settings_for_tests({"public", "tavrin.test", "tavrin-qa.quenlo.test"});
  for (const char* host :
       {"https://tavrin.test", "https://tavrin.test/", "https://tavrin.test//"}) {
    set_active_tavrin_host(host);
    EXPECT_EQ(tavrin_papers_url(), "https://tavrin.test/papers") << host;
  }
  // There is no fixture here to restore the settings for later tests.
  override_host_settings_for_tests(HostSettings::from_build());
}

TEST(UserAgent, SafariTextThenProductToken) {
  EXPECT_TRUE(desktop_user_agent().starts_with(
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
      "Version/17.0 Safari/605.1.15 TavrinDesktop/"));
}

}  // namespace
}  // namespace tavrin::desktop_shell
