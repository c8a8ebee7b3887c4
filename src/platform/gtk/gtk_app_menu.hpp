#pragma once
#include <gtk/gtk.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/menu.hpp"

namespace tavrin::platform::gtk {

class GtkApp;

// The application menu as a GMenu menu bar on the GtkApplication. GTK exports it on the session
// bus (org.gtk.Menus) for desktops that show an exported menu bar; the program's windows never
// draw it. Its accelerators work in every window of the application either way, except the
// editing ones, whose keys the focused web view answers itself (the page sees them first).
class GtkAppMenu {
 public:
  GtkAppMenu(GtkApp& app, GtkApplication* application);
  ~GtkAppMenu();
  GtkAppMenu(const GtkAppMenu&) = delete;
  GtkAppMenu& operator=(const GtkAppMenu&) = delete;

  Status set(const Menu& menu);
  const std::optional<Menu>& model() const { return model_; }
  Status set_checked(std::span<const std::string> path, bool checked);

 private:
  struct CheckAction;
  struct Build;
  static void on_item(GSimpleAction*, GVariant* parameter, gpointer self);
  static void on_check(GSimpleAction* action, GVariant*, gpointer data);
  static void on_standard(GSimpleAction*, GVariant* parameter, gpointer self);
  GMenu* build_menu(const std::vector<MenuItem>& items, std::vector<std::string>& path,
                    Build& build);
  GMenuItem* build_item(const MenuItem& item, std::vector<std::string>& path, Build& build);
  void clear_actions();

  GtkApp& app_;
  GtkApplication* application_;  // owned by the app
  std::optional<Menu> model_;
  // Names of the check actions and the detailed actions that have accelerators, of the menu now
  // set; both go when the menu is replaced.
  std::vector<std::string> check_actions_;
  std::vector<std::string> accelerated_;
  std::vector<CheckAction*> checks_;  // owned by their actions
};

}  // namespace tavrin::platform::gtk
