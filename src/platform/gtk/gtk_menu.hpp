#pragma once
#include <gtk/gtk.h>

#include <string>

#include "platform/menu.hpp"

namespace tavrin::platform::gtk {

class GtkApp;

// Builds a GtkMenu of a valid `menu` (see validate_menu). Clicks on items with an id reach the
// app's menu-event handler; standard items act on the window labelled `window_label`.
GtkWidget* build_gtk_menu(GtkApp& app, const std::string& window_label, const Menu& menu);

// Does what the standard item `which` does, to the window labelled `window_label` where it acts
// on a window.
void run_standard_menu_item(GtkApp& app, const std::string& window_label, StandardMenuItem which);

// The GTK accelerator of a parsed accelerator, for display beside an item.
void gtk_accelerator_of(const Accelerator& accelerator, guint* key, GdkModifierType* modifiers);

}  // namespace tavrin::platform::gtk
