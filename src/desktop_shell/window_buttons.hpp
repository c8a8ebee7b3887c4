#pragma once
// The standard window buttons of both windows, which sit in the 44-point header row that the
// program draws itself: placed at the row's left end, and shown, greyed or hidden by rule.
#include "platform/window.hpp"

namespace tavrin::desktop_shell {

// True once the settings page has claimed the window controls: the settings window's buttons then
// stay hidden until its next page load starts. Main thread.
bool utility_web_controls_claimed();
void set_utility_web_controls_claimed(bool claimed);

// Centres close, minimise and maximise at (22, 22), (42, 22) and (62, 22) from the content
// area's top left corner. Without a close button nothing moves.
void align_utility_native_window_buttons(platform::WindowButtons& buttons);
// The settings-window rule: hidden once claimed; otherwise placed, close active, the other two
// shown but greyed (that window neither minimises nor maximises).
void show_utility_standard_window_close_button(platform::WindowButtons& buttons);
// Hidden, disabled and fully transparent; nothing moves.
void hide_standard_window_buttons(platform::WindowButtons& buttons);

// Placed, then shown and active. A window without buttons of the program's is left alone.
void sync_main_window_buttons(platform::Window& window);
// Both apply the settings-window rule to the window's buttons.
void sync_utility_window_buttons(platform::Window& window);
void show_utility_window_close_button(platform::Window& window);

}  // namespace tavrin::desktop_shell
