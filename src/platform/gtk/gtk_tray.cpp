/*
 * Puts an icon with a menu into the desktop's panel. Creation checks the id and the menu, writes
 * the image to a file, exports the menu over D-Bus and registers the item that points to both
 * last. The GTK menu is kept beside its exported form, because a click passed to the item pops up
 * the widget itself. Without a session bus the tray object still exists and takes new menus, but
 * no item is registered.
 */
#include "platform/gtk/gtk_tray.hpp"

#include <fcntl.h>
#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_menu.hpp"
#include "platform/gtk/status_notifier_item.hpp"
#include "platform/symbolic_icon.hpp"

namespace tavrin::platform::gtk {
namespace fs = std::filesystem;

namespace {

// The id becomes part of a file name, so separators and a leading dot must not pass: "mail-2.main"
// is accepted, while "a/b", ".." and an empty id are refused.
bool is_file_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (!plain) return false;
  }
  return true;
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// write may take only part of the bytes or be interrupted by a signal: after 4096 of 10000 bytes
// the loop goes on with the other 5904.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(errno_text("write"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes `<folder>/<file>` whole or not at all, in a folder only the user can read. Answers the
// folder, which the panel searches for the icon by name.
Result<fs::path> write_icon(const UserPaths& paths, const std::string& file,
                            std::string_view bytes) {
  if (!paths.runtime) return unexpected(paths.runtime.error());
  const fs::path folder = *paths.runtime / "tray";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return unexpected("cannot create " + folder.string() + ": " + ec.message());
  // Set even when the folder already existed, since create_directories leaves the mode of an
  // existing folder alone and gives a new one what the umask allows.
  if (::chmod(folder.c_str(), 0700) != 0) return unexpected(errno_text("chmod " + folder.string()));
  // A temporary in the same folder keeps the rename on one file system, where it replaces an old
  // icon in a single step: a reader sees the old file or the new one.
  std::string temporary = (folder / ("." + file + ".XXXXXX")).string();
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return unexpected(errno_text("cannot create the tray icon in " + folder.string()));
  Status written = write_all(fd, bytes);
  // A failed close can mean lost data, so it counts as a failed write; an earlier write error is
  // kept, as it is the first cause.
  if (::close(fd) != 0 && written) written = unexpected(errno_text("close"));
  if (written && ::rename(temporary.c_str(), (folder / file).c_str()) != 0)
    written = unexpected(errno_text("rename"));
  if (!written) {
    ::unlink(temporary.c_str());
    return unexpected("cannot write the tray icon: " + written.error());
  }
  return folder;
}

// A template image, given as a PNG, as a symbolic icon (see symbolic_icon_svg).
Result<std::string> symbolic_svg_of(std::string_view png) {
  GError* error = nullptr;
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", &error));
  const bool loaded =
      loader &&
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(),
                              &error) &&
      gdk_pixbuf_loader_close(loader.get(), &error);
  GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (!pixbuf) {
    std::string text = "the tray image is no PNG: ";
    text += error ? error->message : "no image";
    g_clear_error(&error);
    if (loader) gdk_pixbuf_loader_close(loader.get(), nullptr);
    return unexpected(text);
  }
  // Gives a copy with four bytes a pixel whether or not the PNG had alpha, which the row copy
  // below relies on.
  auto rgba = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
  const int w = gdk_pixbuf_get_width(rgba.get());
  const int h = gdk_pixbuf_get_height(rgba.get());
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guchar* data = gdk_pixbuf_read_pixels(rgba.get());
  std::vector<std::uint8_t> pixels;
  pixels.reserve(static_cast<std::size_t>(w) * h * 4);
  // Rows can be padded at the end, so each starts at y * stride but only its w * 4 bytes are
  // copied, and the result has no gaps.
  for (int y = 0; y < h; ++y)
    pixels.insert(pixels.end(), data + y * stride, data + y * stride + w * 4);
  return symbolic_icon_svg({w, h, pixels});
}

// Shows the menu at the pointer, for panels that pass a click on the icon to the item instead of
// opening the exported menu themselves. Only X11 lets a client place a menu without an event of
// its own.
void popup_at_pointer(GtkWidget* menu, int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || g_strcmp0(G_OBJECT_TYPE_NAME(display), "GdkX11Display") != 0) return;
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  // A 1 by 1 rectangle stands for the pointer; the menu's top left corner meets its bottom left
  // corner, so the menu opens downwards.
  const GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), root, &at, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         nullptr);
}

}  // namespace

struct GtkTray::Indicator {
  GObjectPtr<GtkWidget> menu;
  GObjectPtr<DbusmenuServer> server;
  std::unique_ptr<StatusNotifierItem> item;
};

GtkTray::GtkTray(GtkApp& app, std::string id)
    : app_(app), id_(std::move(id)), indicator_(std::make_unique<Indicator>()) {}

// The item goes first, since it points panels to the menu the server exports. The widget is
// destroyed and not just released, which ends it even if something else still holds a reference.
GtkTray::~GtkTray() {
  if (indicator_->item) indicator_->item->set_status("Passive");
  indicator_->item.reset();
  indicator_->server.reset();
  if (indicator_->menu) gtk_widget_destroy(indicator_->menu.get());
}

Result<std::shared_ptr<GtkTray>> GtkTray::create(GtkApp& app, const TraySettings& settings) {
  if (!is_file_name(settings.id))
    return unexpected("a tray icon's id must be a plain name: \"" + settings.id + "\"");
  if (auto valid = validate_menu(settings.menu); !valid) return unexpected(valid.error());
  // Panels colour an icon whose name ends in "-symbolic" to suit themselves: a template image
  // becomes one. Any other image is shown as it is.
  std::string icon_name = settings.id;
  // For the id "mail", a template gives the icon name "mail-symbolic" and the file
  // "mail-symbolic.svg"; another image gives "mail" and "mail.png".
  std::string file = icon_name + ".png";
  std::string bytes(settings.icon_png);
  if (settings.icon_is_template) {
    auto svg = symbolic_svg_of(settings.icon_png);
    if (!svg) return unexpected(svg.error());
    icon_name += "-symbolic";
    file = icon_name + ".svg";
    bytes = std::move(*svg);
  }
  auto folder = write_icon(app.paths(), file, bytes);
  if (!folder) return unexpected(folder.error());
  auto tray = std::make_shared<GtkTray>(app, settings.id);
  const std::string menu_path = "/StatusNotifierItem/menu";
  tray->indicator_->server =
      GObjectPtr<DbusmenuServer>::adopt(dbusmenu_server_new(menu_path.c_str()));
  // Needs the server made just above, and runs before the item is registered, so a panel finds the
  // menu at its path from the start.
  if (auto st = tray->set_menu(settings.menu); !st) return unexpected(st.error());

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    // Without a session bus no panel can show the icon; the program runs on without it.
    std::fprintf(stderr, "[Tavrin Desktop] no tray icon: %s\n",
                 error ? error->message : "no session bus");
    g_clear_error(&error);
    return tray;
  }
  // The tray owns the item, which is given this callback; a shared pointer here could form a cycle
  // that keeps the tray alive for good.
  std::weak_ptr<GtkTray> weak = tray;
  auto popup = [weak](int x, int y) {
    if (auto self = weak.lock()) popup_at_pointer(self->indicator_->menu.get(), x, y);
  };
  auto item = StatusNotifierItem::create(
      bus,
      {.id = settings.id,
       .title = settings.tooltip,
       .tooltip = settings.tooltip,
       .icon_name = icon_name,
       .icon_theme_path = folder->string(),
       .menu_path = menu_path,
       .item_is_menu = settings.menu_on_left_click},
      settings.menu_on_left_click ? StatusNotifierItem::Click(popup) : nullptr, popup);
  g_object_unref(bus);
  if (!item) return unexpected(item.error());
  tray->indicator_->item = std::move(*item);
  return tray;
}

Status GtkTray::set_menu(const Menu& menu) {
  // Checked before anything changes, so a refused menu leaves the current one in use.
  if (auto valid = validate_menu(menu); !valid) return valid;
  auto built = GObjectPtr<GtkWidget>::retain(build_gtk_menu(app_, "", menu));
  auto root = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_gtk_parse_menu_structure(built.get()));
  // The new root is in place before the old widget is destroyed; the other way round, the server
  // would for a moment export entries of a dead menu.
  dbusmenu_server_set_root(indicator_->server.get(), root.get());
  if (indicator_->menu) gtk_widget_destroy(indicator_->menu.get());
  indicator_->menu = std::move(built);
  return {};
}

}  // namespace tavrin::platform::gtk
