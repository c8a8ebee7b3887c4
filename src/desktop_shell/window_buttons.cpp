/*
 * Places the three standard buttons in the header row and sets their state for both windows. The
 * settings window follows a flag shared by the whole process, which is read only when its buttons
 * are synced: setting it moves or hides nothing by itself. The main window ignores the flag.
 */
#include "desktop_shell/window_buttons.hpp"

#include <array>
#include <atomic>

namespace tavrin::desktop_shell {

using platform::StandardButton;

namespace {

constexpr std::array<StandardButton, 3> kRow = {StandardButton::Close, StandardButton::Minimize,
                                                StandardButton::Maximize};
constexpr double kRowCentre = 22;  // half the 44-point header row
constexpr double kFirstCentreX = 22;
constexpr double kCentreSpacing = 20;

std::atomic<bool>& claimed_flag() {
  static std::atomic<bool> claimed{false};
  return claimed;
}

}  // namespace

bool utility_web_controls_claimed() { return claimed_flag().load(); }
void set_utility_web_controls_claimed(bool claimed) { claimed_flag().store(claimed); }

void align_utility_native_window_buttons(platform::WindowButtons& buttons) {
  if (!buttons.button_size(StandardButton::Close)) return;
  for (std::size_t k = 0; k < kRow.size(); ++k) {
    auto size = buttons.button_size(kRow[k]);
    // A missing button leaves its slot empty and the next one keeps its place, because the centre
    // depends on the index alone.
    if (!size) continue;
    const double centre_x = kFirstCentreX + kCentreSpacing * static_cast<double>(k);
    // The origin is a corner, so half the size is taken off the centre. A minimise button of 14 by
    // 16 has its centre at 42, 22 and its origin at 35, 14.
    buttons.set_button_origin(kRow[k], {centre_x - size->width / 2, kRowCentre - size->height / 2});
  }
}

void show_utility_standard_window_close_button(platform::WindowButtons& buttons) {
  if (utility_web_controls_claimed()) {
    hide_standard_window_buttons(buttons);
    return;
  }
  align_utility_native_window_buttons(buttons);
  buttons.set_button_state(StandardButton::Close, true, true, 1.0);
  // The arguments are visible, enabled and opacity: drawn in full, but not clickable.
  buttons.set_button_state(StandardButton::Minimize, true, false, 1.0);
  buttons.set_button_state(StandardButton::Maximize, true, false, 1.0);
}

void hide_standard_window_buttons(platform::WindowButtons& buttons) {
  for (auto button : kRow) buttons.set_button_state(button, false, false, 0.0);
}

void sync_main_window_buttons(platform::Window& window) {
  auto* buttons = window.standard_buttons();
  if (!buttons) return;
  align_utility_native_window_buttons(*buttons);
  for (auto button : kRow) buttons->set_button_state(button, true, true, 1.0);
}

void sync_utility_window_buttons(platform::Window& window) {
  if (auto* buttons = window.standard_buttons())
    show_utility_standard_window_close_button(*buttons);
}

void show_utility_window_close_button(platform::Window& window) {
  sync_utility_window_buttons(window);
}

}  // namespace tavrin::desktop_shell
