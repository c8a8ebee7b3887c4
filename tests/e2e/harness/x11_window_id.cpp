// Apart from the harness: the X headers define names such as Status that clash with the program's.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdint>

std::uint64_t x11_window_id(GtkWidget* toplevel) {
  GdkWindow* window = gtk_widget_get_window(toplevel);
  if (!window || !GDK_IS_X11_WINDOW(window)) return 0;
  return static_cast<std::uint64_t>(gdk_x11_window_get_xid(window));
}

std::uint32_t x11_server_time(GtkWidget* toplevel) {
  GdkWindow* window = gtk_widget_get_window(toplevel);
  if (!window || !GDK_IS_X11_WINDOW(window)) return 0;
  return gdk_x11_get_server_time(window);
}
