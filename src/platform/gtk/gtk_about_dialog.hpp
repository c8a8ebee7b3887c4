#pragma once
#include <gtk/gtk.h>

#include <string>

namespace tavrin::platform::gtk {

// The standard About dialog with the program's name, version and logo, over `parent` (or none).
// One at a time: a second request brings the open one forward. Closing it destroys it.
void show_about_dialog(GtkWindow* parent, const std::string& program_name,
                       const std::string& version);

}  // namespace tavrin::platform::gtk
