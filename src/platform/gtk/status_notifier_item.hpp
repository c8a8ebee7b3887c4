#pragma once
// A tray icon as the panels of Linux desktops show them: an org.kde.StatusNotifierItem on the
// session bus, registered with the panel's StatusNotifierWatcher whenever one runs, with its menu
// exported over com.canonical.dbusmenu at `menu_path`.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/result.hpp"

namespace tavrin::platform::gtk {

struct NotifierItemProperties {
  std::string id;
  std::string title;
  std::string tooltip;
  std::string icon_name;
  std::string icon_theme_path;  // a folder the panel searches for `icon_name`
  std::string menu_path;
  // Tells the panel that a primary click opens the menu, as a secondary click does.
  bool item_is_menu = true;
};

class StatusNotifierItem {
 public:
  // `activate` runs on a primary click the panel passes on to the item, `context_menu` on a
  // secondary one, with the pointer's place on the screen.
  using Click = std::function<void(int x, int y)>;

  static Result<std::unique_ptr<StatusNotifierItem>> create(GDBusConnection* bus,
                                                            NotifierItemProperties properties,
                                                            Click activate, Click context_menu);
  // Not on the bus yet: use create.
  StatusNotifierItem(GDBusConnection* bus, NotifierItemProperties properties, Click activate,
                     Click context_menu);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  const std::string& bus_name() const { return bus_name_; }
  // "Active", or "Passive" to ask the panel to hide the icon.
  void set_status(const std::string& status);

 private:
  void register_with_watcher();

  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*,
                               const char* name, GError**, gpointer self);

  GDBusConnection* bus_;
  NotifierItemProperties properties_;
  Click activate_;
  Click context_menu_;
  std::string status_ = "Active";
  std::string bus_name_;
  guint object_ = 0;
  guint name_ = 0;
  guint watch_ = 0;
};

}  // namespace tavrin::platform::gtk
