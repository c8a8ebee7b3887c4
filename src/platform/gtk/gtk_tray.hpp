#pragma once
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "platform/tray.hpp"

namespace tavrin::platform::gtk {

class GtkApp;

// A StatusNotifierItem with its menu over dbusmenu: the panel shows the icon and opens the menu
// on a right click, and on a left click when the settings ask for it. The tooltip is also the
// item's title, which panels without tooltips show. The image goes, as a symbolic icon, to a
// file in the user's private runtime folder, where the panel reads it.
class GtkTray final : public Tray {
 public:
  static Result<std::shared_ptr<GtkTray>> create(GtkApp& app, const TraySettings& settings);
  GtkTray(GtkApp& app, std::string id);  // without an icon yet: use create
  ~GtkTray() override;
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  const std::string& id() const override { return id_; }
  Status set_menu(const Menu& menu) override;

 private:
  struct Indicator;

  GtkApp& app_;
  std::string id_;
  std::unique_ptr<Indicator> indicator_;
};

}  // namespace tavrin::platform::gtk
