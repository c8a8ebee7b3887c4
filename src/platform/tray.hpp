#pragma once
// A tray icon with a menu. Clicks on its items reach the program's one menu-event handler.
#include <string>
#include <string_view>

#include "platform/menu.hpp"
#include "platform/result.hpp"

namespace tavrin::platform {

struct TraySettings {
  std::string id;
  std::string tooltip;
  // A PNG image; a template image is one whose colours the system may choose to suit the panel.
  std::string_view icon_png;
  bool icon_is_template = false;
  Menu menu;
  bool menu_on_left_click = true;
};

// Main thread only, like windows.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
  // Replaces the whole menu.
  virtual Status set_menu(const Menu& menu) = 0;
};

}  // namespace tavrin::platform
