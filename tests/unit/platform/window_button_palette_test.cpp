#include "platform/gtk/window_button_palette.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using tavrin::platform::gtk::kWindowButtonPalette;
using tavrin::platform::gtk::WindowButtonState;
using tavrin::support::contrast_ratio;
using tavrin::support::css_hex;

bool disabled(WindowButtonState state) {
  return state == WindowButtonState::Disabled || state == WindowButtonState::DisabledBackdrop;
}

// Every state has its look, every active glyph can be read on its circle, and a disabled glyph
// stays in sight yet lighter than any active one.
TEST(WindowButtonPalette, ActiveGlyphsContrastWithTheirCirclesAndDisabledOnesAreGreyed) {
  std::set<WindowButtonState> states;
  double lightest_active = 0;
  for (const auto& look : kWindowButtonPalette)
    if (!disabled(look.state))
      lightest_active = std::max(lightest_active, tavrin::support::relative_luminance(look.glyph));
  for (const auto& look : kWindowButtonPalette) {
    SCOPED_TRACE(css_hex(look.glyph) + " on " + css_hex(look.circle));
    states.insert(look.state);
    const double ratio = contrast_ratio(look.glyph, look.circle);
    if (disabled(look.state)) {
      EXPECT_GE(ratio, 1.5);
      EXPECT_GT(tavrin::support::relative_luminance(look.glyph), lightest_active);
    } else {
      EXPECT_GE(ratio, 3.0);
    }
  }
  EXPECT_EQ(states.size(), 6u);
}

}  // namespace
