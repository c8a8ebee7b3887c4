#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace tavrin::platform::gtk {

// Makes `icon` the default icon of every window, at the sizes desktops show window icons (16 to
// 256 pixels, scaled from it, smallest first) and last at its own size. X11 carries a window's
// icons in one property of at most 1 MiB, and GDK leaves out every icon from the first one that
// does not fit: a 1024-pixel icon alone would leave the windows without any. The full-size icon
// stays in the list for what draws it large (the About dialog's logo).
void set_default_window_icons(GdkPixbuf* icon);

}  // namespace tavrin::platform::gtk
