#include "platform/gtk/gtk_about_dialog.hpp"

namespace tavrin::platform::gtk {
namespace {

// Logical pixels, the size desktops give an About dialog's logo.
constexpr int kLogoSize = 128;

GtkWidget* open_dialog = nullptr;  // main thread only; cleared when the dialog goes

// The largest of the default window icons, the program's own.
GdkPixbuf* largest_default_icon() {
  GList* icons = gtk_window_get_default_icon_list();
  GdkPixbuf* largest = nullptr;
  for (GList* it = icons; it; it = it->next) {
    auto* icon = GDK_PIXBUF(it->data);
    if (!largest || gdk_pixbuf_get_width(icon) > gdk_pixbuf_get_width(largest)) largest = icon;
  }
  g_list_free(icons);
  return largest;
}

// Left alone, the dialog shows the default window icon at its own size, which may be taller than
// the screen. As an icon of fixed logical size the image is drawn from the large icon at the
// screen's scale, so it stays sharp where one device pixel is not one logical pixel.
void set_logo(GtkAboutDialog* dialog) {
  GdkPixbuf* icon = largest_default_icon();
  if (!icon) return;
  GObject* image =
      gtk_widget_get_template_child(GTK_WIDGET(dialog), GTK_TYPE_ABOUT_DIALOG, "logo_image");
  if (image && GTK_IS_IMAGE(image)) {
    gtk_image_set_from_gicon(GTK_IMAGE(image), G_ICON(icon), GTK_ICON_SIZE_DIALOG);
    gtk_image_set_pixel_size(GTK_IMAGE(image), kLogoSize);
    return;
  }
  // Without that image, a logo of the right size at one device pixel per logical one.
  GdkPixbuf* logo = gdk_pixbuf_scale_simple(icon, kLogoSize, kLogoSize, GDK_INTERP_BILINEAR);
  gtk_about_dialog_set_logo(dialog, logo);
  if (logo) g_object_unref(logo);
}

}  // namespace

void show_about_dialog(GtkWindow* parent, const std::string& program_name,
                       const std::string& version) {
  if (open_dialog) {
    gtk_window_set_transient_for(GTK_WINDOW(open_dialog), parent);
    gtk_window_present(GTK_WINDOW(open_dialog));
    return;
  }
  GtkWidget* dialog = GTK_WIDGET(
      g_object_new(GTK_TYPE_ABOUT_DIALOG, "program-name", program_name.c_str(), "version",
                   version.c_str(), "transient-for", parent, "destroy-with-parent", TRUE, nullptr));
  set_logo(GTK_ABOUT_DIALOG(dialog));
  open_dialog = dialog;
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&open_dialog));
  // Its Close button, Escape and the window manager's close all answer with a response.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer) {
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   nullptr);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace tavrin::platform::gtk
