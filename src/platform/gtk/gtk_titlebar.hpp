#pragma once
#include <gtk/gtk.h>

#include <array>

#include "platform/window.hpp"

namespace tavrin::platform::gtk {

class GtkShellWindow;

// The overlay title bar of a window whose header the program draws itself. The window keeps
// client-side decoration with an empty title-bar widget, so it has no title bar but keeps its
// resize edges and shadow; three standard buttons of the program's own float over the content.
class OverlayTitleBar final : public WindowButtons {
 public:
  // Puts `content` under the buttons; `root()` is what goes into the window.
  OverlayTitleBar(GtkShellWindow& window, GtkWidget* content);
  OverlayTitleBar(const OverlayTitleBar&) = delete;
  OverlayTitleBar& operator=(const OverlayTitleBar&) = delete;

  GtkWidget* root() const { return overlay_; }

  std::optional<LogicalSize> button_size(StandardButton button) const override;
  void set_button_origin(StandardButton button, LogicalPosition origin) override;
  void set_button_state(StandardButton button, bool visible, bool enabled, double opacity) override;

 private:
  struct Button {
    GtkWidget* widget = nullptr;  // owned by the overlay
    GdkPoint origin{0, 0};
  };
  static gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation,
                                    gpointer self);
  static void on_clicked(GtkButton* button, gpointer self);
  const Button* find(GtkWidget* widget) const;

  GtkShellWindow& window_;
  GtkWidget* overlay_;
  std::array<Button, 3> buttons_;
};

// Gives `native` client-side decoration without a title bar: an empty title-bar widget.
void hide_system_title_bar(GtkWindow* native);

}  // namespace tavrin::platform::gtk
