#pragma once
#include <string>

#include "platform/tray.hpp"

namespace tavrin::platform::headless {

class HeadlessApp;

// A tray icon in memory: what it was created with and the menu it shows now.
class HeadlessTray final : public Tray {
 public:
  HeadlessTray(HeadlessApp& app, TraySettings settings);
  const std::string& id() const override { return settings_.id; }
  // Recorded as "set_tray_menu <id>"; fail_next("set_tray_menu") makes it fail.
  Status set_menu(const Menu& menu) override;

  const TraySettings& settings() const { return settings_; }
  Menu& menu() { return settings_.menu; }
  // How often the menu was replaced after the tray was created.
  int menus_set() const { return menus_set_; }

 private:
  HeadlessApp& app_;
  TraySettings settings_;
  std::string icon_png_;  // the bytes settings_.icon_png views
  int menus_set_ = 0;
};

}  // namespace tavrin::platform::headless
