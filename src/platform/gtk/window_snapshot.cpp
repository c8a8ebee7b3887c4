#include "platform/gtk/window_snapshot.hpp"

#include <gtk/gtk.h>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace tavrin::platform::gtk {

Status save_window_png(Window& window, const std::filesystem::path& file) {
  auto* shell = dynamic_cast<GtkShellWindow*>(&window);
  if (!shell || !shell->alive())
    return unexpected(std::string("not a live window of this backend"));
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(shell->native()));
  if (!native || !gtk_widget_get_mapped(GTK_WIDGET(shell->native())))
    return unexpected(std::string("the window is not shown"));
  // Reads back the pixels the display server holds, web content included. Only the content area:
  // a client-side decoration's frame around it is no part of what the program shows.
  GtkAllocation area{0, 0, gdk_window_get_width(native), gdk_window_get_height(native)};
  if (GtkWidget* content = shell->container()) gtk_widget_get_allocation(content, &area);
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_get_from_window(native, area.x, area.y, area.width, area.height));
  if (!pixbuf) return unexpected(std::string("could not read the window's pixels"));
  GError* error = nullptr;
  if (!gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &error, nullptr)) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return unexpected("could not save " + file.string() + ": " + text);
  }
  return {};
}

}  // namespace tavrin::platform::gtk
