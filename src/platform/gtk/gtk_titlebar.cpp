/*
 * Floats three round buttons over a window's content and turns their clicks into close, minimize
 * and maximize. The constructor wraps the content in a GtkOverlay, styles the buttons and connects
 * the signals. Later a button moves by storing an origin and asking for a new layout, during which
 * the overlay calls back for its rectangle. The handlers hold a plain pointer to the bar, so it
 * must stay alive while the overlay can still emit signals.
 */
#include "platform/gtk/gtk_titlebar.hpp"

#include <cmath>
#include <cstddef>
#include <string>

#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/window_button_palette.hpp"
#include "support/colour.hpp"

namespace tavrin::platform::gtk {
namespace {

// The 12-pixel icon sits in an 18-pixel button, which leaves 3 pixels on each side.
constexpr int kButtonSize = 18;
constexpr int kIconSize = 12;

// Everything a theme could set on a button or on its image, which would otherwise show through the
// program's own look: borders, gradients, shadows, a dimmed icon, an animation between states.
constexpr const char* kButtonBaseCss = R"CSS(
button.tavrin-window-button {
  min-width: 0;
  min-height: 0;
  padding: 0;
  margin: 0;
  border: none;
  border-radius: 9999px;
  box-shadow: none;
  outline: none;
  text-shadow: none;
  -gtk-icon-shadow: none;
  transition: none;
}
button.tavrin-window-button image {
  color: inherit;
  opacity: 1;
  -gtk-icon-effect: none;
  -gtk-icon-shadow: none;
}
)CSS";

// The plain selector of Normal also matches in the other states, but a pseudo-class makes a rule
// more specific, so the state rules win over it. With two of them, DisabledBackdrop outweighs
// Disabled and Backdrop alone.
const char* state_selector(WindowButtonState state) {
  switch (state) {
    case WindowButtonState::Normal:
      return "button.tavrin-window-button";
    case WindowButtonState::Backdrop:
      return "button.tavrin-window-button:backdrop";
    case WindowButtonState::Hover:
      return "button.tavrin-window-button:hover";
    case WindowButtonState::Pressed:
      return "button.tavrin-window-button:active";
    case WindowButtonState::Disabled:
      return "button.tavrin-window-button:disabled";
    case WindowButtonState::DisabledBackdrop:
      return "button.tavrin-window-button:disabled:backdrop";
  }
  return "button.tavrin-window-button";
}

// The order of the palette matters: hover, pressed, disabled and backdrop rules are equally
// specific, and GTK lets the later one win. A button both hovered and pressed takes whichever of
// the two rows comes later.
std::string button_css_text() {
  std::string css = kButtonBaseCss;
  // The image inherits the glyph colour, so one rule per state sets circle and glyph together.
  for (const auto& look : kWindowButtonPalette)
    css += std::string(state_selector(look.state)) +
           " { background: " + support::css_hex(look.circle) +
           "; color: " + support::css_hex(look.glyph) + "; }\n";
  return css;
}

struct ButtonLook {
  StandardButton kind;
  const char* icon;
};

// In the order the buttons sit in the row.
constexpr ButtonLook kButtons[] = {
    {StandardButton::Close, "window-close-symbolic"},
    {StandardButton::Minimize, "window-minimize-symbolic"},
    {StandardButton::Maximize, "window-maximize-symbolic"},
};

// Built on first use and then shared by the buttons and their images; the static reference is not
// released, so the provider lasts as long as the process.
GtkCssProvider* button_css() {
  static GtkCssProvider* provider = [] {
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string text = button_css_text();
    gtk_css_provider_load_from_data(css, text.c_str(), -1, nullptr);
    return css;
  }();
  return provider;
}

GtkWidget* make_button(const ButtonLook& look) {
  GtkWidget* button = gtk_button_new();
  GtkWidget* image = gtk_image_new_from_icon_name(look.icon, GTK_ICON_SIZE_MENU);
  gtk_image_set_pixel_size(GTK_IMAGE(image), kIconSize);
  gtk_button_set_image(GTK_BUTTON(button), image);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_can_focus(button, FALSE);
  // The style sheet sets the minimum size to zero, so this request is what keeps the button from
  // shrinking to its icon.
  gtk_widget_set_size_request(button, kButtonSize, kButtonSize);
  gtk_widget_set_halign(button, GTK_ALIGN_START);
  gtk_widget_set_valign(button, GTK_ALIGN_START);
  GtkStyleContext* style = gtk_widget_get_style_context(button);
  gtk_style_context_add_class(style, "titlebutton");
  gtk_style_context_add_class(style, "tavrin-window-button");
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(button_css()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // Theme rules for images would reach the glyph past the button's own.
  gtk_style_context_add_provider(gtk_widget_get_style_context(image),
                                 GTK_STYLE_PROVIDER(button_css()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return button;
}

// Uses the enumerator's value as the array position, so the three buttons must have the values 0
// to 2 to fit buttons_.
std::size_t index_of(StandardButton button) { return static_cast<std::size_t>(button); }

}  // namespace

void hide_system_title_bar(GtkWindow* native) {
  // Never shown, so there is no title bar; having one at all keeps the decoration client-side.
  gtk_window_set_titlebar(native, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
}

OverlayTitleBar::OverlayTitleBar(GtkShellWindow& window, GtkWidget* content)
    : window_(window), overlay_(gtk_overlay_new()) {
  gtk_container_add(GTK_CONTAINER(overlay_), content);
  // This order only decides how the buttons are added; each widget is stored under its kind, so
  // lookups do not depend on it.
  for (const auto& look : kButtons) {
    GtkWidget* button = make_button(look);
    buttons_[index_of(look.kind)].widget = button;
    g_signal_connect(button, "clicked", G_CALLBACK(on_clicked), this);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), button);
    gtk_widget_show_all(button);
  }
  g_signal_connect(overlay_, "get-child-position", G_CALLBACK(on_child_position), this);
  gtk_widget_show(overlay_);
}

const OverlayTitleBar::Button* OverlayTitleBar::find(GtkWidget* widget) const {
  for (const auto& b : buttons_)
    if (b.widget == widget) return &b;
  return nullptr;
}

std::optional<LogicalSize> OverlayTitleBar::button_size(StandardButton button) const {
  GtkWidget* widget = buttons_[index_of(button)].widget;
  if (!widget || !window_.alive()) return std::nullopt;
  GtkRequisition size{};
  // Asks for the minimum size, the same measure on_child_position allocates, so the program lays
  // out around the size the button really gets.
  gtk_widget_get_preferred_size(widget, &size, nullptr);
  return LogicalSize{static_cast<double>(size.width), static_cast<double>(size.height)};
}

void OverlayTitleBar::set_button_origin(StandardButton button, LogicalPosition origin) {
  Button& b = buttons_[index_of(button)];
  if (!b.widget || !window_.alive()) return;
  // GTK places widgets in whole pixels. lround goes to the nearest and takes halves away from
  // zero: 7.4 becomes 7 and 7.5 becomes 8.
  const GdkPoint at{static_cast<int>(std::lround(origin.x)),
                    static_cast<int>(std::lround(origin.y))};
  // Comparing after rounding spares a layout for moves that change no pixel, such as 7.6 to 8.2,
  // which both give 8.
  if (at.x == b.origin.x && at.y == b.origin.y) return;
  b.origin = at;
  gtk_widget_queue_resize(overlay_);
}

void OverlayTitleBar::set_button_state(StandardButton button, bool visible, bool enabled,
                                       double opacity) {
  GtkWidget* widget = buttons_[index_of(button)].widget;
  if (!widget || !window_.alive()) return;
  // Hiding a button leaves its stored origin alone, so it comes back in the same place.
  gtk_widget_set_visible(widget, visible);
  gtk_widget_set_sensitive(widget, enabled);
  gtk_widget_set_opacity(widget, opacity);
}

gboolean OverlayTitleBar::on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation,
                                            gpointer self) {
  const Button* b = static_cast<OverlayTitleBar*>(self)->find(child);
  // FALSE leaves a child that is not one of the buttons to the overlay's own placement.
  if (!b) return FALSE;
  GtkRequisition size{};
  gtk_widget_get_preferred_size(child, &size, nullptr);
  *allocation = {b->origin.x, b->origin.y, size.width, size.height};
  return TRUE;
}

// Finds the action by comparing widgets. The results are dropped, as a click has no caller to
// report to.
void OverlayTitleBar::on_clicked(GtkButton* button, gpointer self) {
  auto& bar = *static_cast<OverlayTitleBar*>(self);
  GtkWidget* widget = GTK_WIDGET(button);
  if (widget == bar.buttons_[index_of(StandardButton::Close)].widget) {
    (void)bar.window_.close();
  } else if (widget == bar.buttons_[index_of(StandardButton::Minimize)].widget) {
    (void)bar.window_.minimize();
  } else if (widget == bar.buttons_[index_of(StandardButton::Maximize)].widget) {
    (void)bar.window_.toggle_maximize();
  }
}

}  // namespace tavrin::platform::gtk
