/*
 * Keeps one in-memory record per standard title bar button, so a test can arrange the buttons and
 * read back what the program set. Access goes through at(): once a test clears present there,
 * button_size() answers nothing and the setters leave the record untouched.
 */
#pragma once
#include <array>
#include <cstddef>

#include "platform/window.hpp"

namespace tavrin::platform::headless {

// The standard buttons of an overlay title bar, as the program left them.
struct ButtonRecord {
  bool present = true;
  LogicalSize size{14, 16};
  LogicalPosition origin;
  bool visible = true;
  bool enabled = true;
  double opacity = 1.0;
};

class HeadlessWindowButtons final : public WindowButtons {
 public:
  std::optional<LogicalSize> button_size(StandardButton button) const override {
    const auto& b = at(button);
    if (!b.present) return std::nullopt;
    return b.size;
  }
  void set_button_origin(StandardButton button, LogicalPosition origin) override {
    if (auto& b = at(button); b.present) b.origin = origin;
  }
  void set_button_state(StandardButton button, bool visible, bool enabled,
                        double opacity) override {
    auto& b = at(button);
    if (!b.present) return;
    b.visible = visible;
    b.enabled = enabled;
    b.opacity = opacity;
  }

  // Test controls and readings.
  ButtonRecord& at(StandardButton button) { return buttons_[static_cast<std::size_t>(button)]; }
  const ButtonRecord& at(StandardButton button) const {
    return buttons_[static_cast<std::size_t>(button)];
  }

 private:
  // Indexed by the button's enum value with no range check, so those values must stay within 0 to
  // 2.
  std::array<ButtonRecord, 3> buttons_;
};

}  // namespace tavrin::platform::headless
