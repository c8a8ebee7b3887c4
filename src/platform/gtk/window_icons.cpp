/*
 * Shrinks one icon step by step and gives GTK the copies together with the original as the default
 * icon list for windows.
 */
#include "platform/gtk/window_icons.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"

namespace tavrin::platform::gtk {

void set_default_window_icons(GdkPixbuf* icon) {
  constexpr std::array kSizes = {256, 128, 64, 48, 32, 24, 16};  // largest first
  const int width = gdk_pixbuf_get_width(icon);
  const int height = gdk_pixbuf_get_height(icon);
  std::vector<GObjectPtr<GdkPixbuf>> scaled;
  GdkPixbuf* from = icon;
  for (int size : kSizes) {
    // Only shrinks: a 48-pixel icon yields 32, 24 and 16.
    if (size >= std::max(width, height)) continue;
    // The longer side becomes size: 512 by 256 at 48 gives 48 by 24. The floor of 1 keeps a very
    // thin icon from reaching zero.
    const int w = std::max(1, width * size / std::max(width, height));
    const int h = std::max(1, height * size / std::max(width, height));
    // Each from the one before: only the first reads the large icon's pixels.
    auto next =
        GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(from, w, h, GDK_INTERP_BILINEAR));
    if (!next) break;
    from = next.get();
    scaled.push_back(std::move(next));
  }
  GList* list = g_list_append(nullptr, icon);
  // Prepending turns the largest-first copies around, leaving icon last.
  for (const auto& pixbuf : scaled) list = g_list_prepend(list, pixbuf.get());
  gtk_window_set_default_icon_list(list);  // refs every icon
  g_list_free(list);
}

}  // namespace tavrin::platform::gtk
