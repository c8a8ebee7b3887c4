#include "platform/gtk/gtk_clipboard.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace tavrin::platform::gtk {
namespace {

class GtkTextClipboard final : public Clipboard {
 public:
  GtkTextClipboard() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) {
      open_error_ = "no display for the clipboard";
      return;
    }
    clipboard_ = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    if (!clipboard_) open_error_ = "the clipboard could not be opened";
  }

  Status write_text(const std::string& text) override {
    if (open_error_) return unexpected(*open_error_);
    gtk_clipboard_set_text(clipboard_, text.data(), static_cast<gint>(text.size()));
    // Hand the text to the desktop's clipboard manager so it outlives the program.
    gtk_clipboard_set_can_store(clipboard_, nullptr, 0);
    return {};
  }

 private:
  GtkClipboard* clipboard_ = nullptr;  // owned by GTK for the display's lifetime
  std::optional<std::string> open_error_;
};

}  // namespace

std::shared_ptr<Clipboard> make_gtk_clipboard() { return std::make_shared<GtkTextClipboard>(); }

}  // namespace tavrin::platform::gtk
