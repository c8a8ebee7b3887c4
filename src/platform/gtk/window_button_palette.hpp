#pragma once
// The colours of the program's own title-bar buttons. Each state fixes the circle and the glyph on
// it together: the theme's text colour, light under a dark theme, never meets a circle the program
// chose. The buttons sit on the program's header row, which is light under every theme.
#include <array>

#include "support/colour.hpp"

namespace tavrin::platform::gtk {

enum class WindowButtonState { Normal, Backdrop, Hover, Pressed, Disabled, DisabledBackdrop };

struct WindowButtonLook {
  WindowButtonState state;
  support::Rgb circle;
  support::Rgb glyph;
};

// In the order of their style rules, where a later state wins over an earlier one that holds at
// the same time (a hovered button of a window in the background is drawn hovered). Every active
// state keeps at least 3:1 between glyph and circle; a disabled glyph is greyed, yet visible.
inline constexpr std::array<WindowButtonLook, 6> kWindowButtonPalette = {{
    {WindowButtonState::Normal, {0xe8, 0xea, 0xed}, {0x3c, 0x43, 0x50}},
    {WindowButtonState::Backdrop, {0xef, 0xf0, 0xf2}, {0x5f, 0x66, 0x72}},
    {WindowButtonState::Hover, {0xd9, 0xdc, 0xe1}, {0x26, 0x2b, 0x33}},
    {WindowButtonState::Pressed, {0xc4, 0xc8, 0xcf}, {0x11, 0x14, 0x18}},
    {WindowButtonState::Disabled, {0xef, 0xf0, 0xf2}, {0xaa, 0xb0, 0xb9}},
    {WindowButtonState::DisabledBackdrop, {0xf3, 0xf4, 0xf6}, {0xb7, 0xbc, 0xc4}},
}};

}  // namespace tavrin::platform::gtk
