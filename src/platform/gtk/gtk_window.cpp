#include "platform/gtk/gtk_window.hpp"

#include <cmath>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "platform/gtk/child_container.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_webview.hpp"

namespace tavrin::platform::gtk {
namespace {

int logical_px(double value) { return static_cast<int>(std::lround(std::max(0.0, value))); }

}  // namespace

GtkShellWindow::GtkShellWindow(GtkApp& app, const WindowSettings& settings)
    : app_(app), label_(settings.label) {
  widget_ = GObjectPtr<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  auto* window = GTK_WINDOW(widget_.get());
  gtk_window_set_title(window, settings.title.c_str());
  int width = std::max(1, logical_px(settings.inner_size.width));
  int height = std::max(1, logical_px(settings.inner_size.height));
  gtk_window_set_default_size(window, width, height);
  last_width_ = width;
  last_height_ = height;
  if (settings.min_inner_size.width > 0 || settings.min_inner_size.height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = logical_px(settings.min_inner_size.width);
    geometry.min_height = logical_px(settings.min_inner_size.height);
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_decorated(window, settings.decorations);
  gtk_window_set_focus_on_map(window, settings.focused);

  container_ = tavrin_child_container_new();
  // A fixed window takes its size from its content, which otherwise asks for nothing.
  if (!settings.resizable) gtk_widget_set_size_request(container_, width, height);
  gtk_container_add(GTK_CONTAINER(window), container_);
  gtk_widget_show(container_);
}

void GtkShellWindow::realize(const WindowSettings& settings) {
  GtkWidget* w = widget_.get();
  g_signal_connect(w, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(w, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(w, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(w, "notify::is-active", G_CALLBACK(on_active), this);
  g_signal_connect(w, "notify::scale-factor", G_CALLBACK(on_scale), this);
  g_signal_connect(w, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(w, "button-press-event", G_CALLBACK(on_button), this);
  tavrin_child_container_set_allocate_hook(TAVRIN_CHILD_CONTAINER(container_),
                                           &GtkShellWindow::on_container_allocate, this);
  if (settings.visible) {
    gtk_widget_show(w);
    if (settings.focused) gtk_window_present(GTK_WINDOW(w));
  }
}

GtkShellWindow::~GtkShellWindow() { discard(); }

void GtkShellWindow::discard() {
  if (!widget_) return;
  GtkWidget* w = widget_.get();
  g_signal_handlers_disconnect_by_data(w, this);
  if (container_)
    tavrin_child_container_set_allocate_hook(TAVRIN_CHILD_CONTAINER(container_), nullptr, nullptr);
  for (auto& view : webviews_) view->detach();
  container_ = nullptr;
  auto held = std::move(widget_);
  gtk_widget_destroy(w);
}

Status GtkShellWindow::gone() const { return unexpected("the window \"" + label_ + "\" is gone"); }

void GtkShellWindow::emit(WindowEventKind kind) {
  auto keep = shared_from_this();
  app_.emit_window_event(*this, kind);
}

Status GtkShellWindow::show() {
  if (!widget_) return gone();
  gtk_widget_show(widget_.get());
  return {};
}

Status GtkShellWindow::hide() {
  if (!widget_) return gone();
  gtk_widget_hide(widget_.get());
  return {};
}

Status GtkShellWindow::minimize() {
  if (!widget_) return gone();
  gtk_window_iconify(native());
  return {};
}

Status GtkShellWindow::unminimize() {
  if (!widget_) return gone();
  gtk_window_deiconify(native());
  gtk_window_present(native());
  return {};
}

Status GtkShellWindow::toggle_maximize() {
  if (!widget_) return gone();
  if (gtk_window_is_maximized(native()))
    gtk_window_unmaximize(native());
  else
    gtk_window_maximize(native());
  return {};
}

Status GtkShellWindow::focus() {
  if (!widget_) return gone();
  gtk_window_present(native());
  return {};
}

Status GtkShellWindow::set_activation_token(const std::string& token) {
  if (!widget_) return gone();
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gtk_widget_get_display(widget_.get());
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    // The next focus asks the compositor through xdg-activation with it.
    gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    return {};
  }
#endif
  // On X11 it is a startup id, whose time lets the window manager grant the focus.
  gtk_window_set_startup_id(native(), token.c_str());
  return {};
}

Status GtkShellWindow::start_dragging() {
  if (!widget_) return gone();
  if (!gtk_widget_get_realized(widget_.get()))
    return unexpected(std::string("the window is not shown"));
  if (last_press_) {
    gtk_window_begin_move_drag(native(), static_cast<gint>(last_press_->button),
                               last_press_->root_x, last_press_->root_y, last_press_->time);
    return {};
  }
  // No press seen yet (a drag asked for from elsewhere): start from where the pointer is.
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget_.get()));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return unexpected(std::string("no pointer to drag with"));
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(native(), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

Status GtkShellWindow::close() {
  if (!widget_) return gone();
  auto keep = shared_from_this();
  auto event = app_.emit_window_event(*this, WindowEventKind::CloseRequested);
  if (!event.close_prevented() && widget_) gtk_widget_destroy(widget_.get());
  return {};
}

Result<PhysicalSize> GtkShellWindow::inner_size() const {
  if (!widget_) return unexpected("the window \"" + label_ + "\" is gone");
  // The content area as allocated, so a layout done from the allocation hook sees the size being
  // allocated rather than the one before it.
  gint width = last_width_;
  gint height = last_height_;
  if (!allocated_) gtk_window_get_size(native(), &width, &height);
  gint scale = gtk_widget_get_scale_factor(widget_.get());
  return PhysicalSize{static_cast<std::uint32_t>(std::max(0, width * scale)),
                      static_cast<std::uint32_t>(std::max(0, height * scale))};
}

Result<double> GtkShellWindow::scale_factor() const {
  if (!widget_) return unexpected("the window \"" + label_ + "\" is gone");
  return static_cast<double>(gtk_widget_get_scale_factor(widget_.get()));
}

Result<bool> GtkShellWindow::is_visible() const {
  if (!widget_) return unexpected("the window \"" + label_ + "\" is gone");
  return static_cast<bool>(gtk_widget_get_visible(widget_.get()));
}

Result<bool> GtkShellWindow::is_minimized() const {
  if (!widget_) return unexpected("the window \"" + label_ + "\" is gone");
  return minimized_;
}

Result<bool> GtkShellWindow::is_maximized() const {
  if (!widget_) return unexpected("the window \"" + label_ + "\" is gone");
  return static_cast<bool>(gtk_window_is_maximized(native()));
}

Result<bool> GtkShellWindow::is_focused() const {
  if (!widget_) return unexpected("the window \"" + label_ + "\" is gone");
  return static_cast<bool>(gtk_window_is_active(native()));
}

std::vector<std::shared_ptr<WebView>> GtkShellWindow::webviews() const {
  std::vector<std::shared_ptr<WebView>> all;
  for (const auto& v : webviews_)
    if (v->alive()) all.push_back(v);
  return all;
}

void GtkShellWindow::attach(std::shared_ptr<GtkWebView> webview) {
  webviews_.push_back(std::move(webview));
}

void GtkShellWindow::note_button_press(const GdkEventButton& event) {
  last_press_ = Press{event.button, static_cast<gint>(event.x_root),
                      static_cast<gint>(event.y_root), event.time};
}

void GtkShellWindow::theme_changed() { emit(WindowEventKind::ThemeChanged); }

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto& window = *static_cast<GtkShellWindow*>(self);
  auto keep = window.shared_from_this();
  auto event = window.app_.emit_window_event(window, WindowEventKind::CloseRequested);
  return event.close_prevented() ? TRUE : FALSE;
}

void GtkShellWindow::on_destroy(GtkWidget* widget, gpointer self) {
  auto& window = *static_cast<GtkShellWindow*>(self);
  auto keep = window.shared_from_this();
  g_signal_handlers_disconnect_by_data(widget, self);
  if (window.container_)
    tavrin_child_container_set_allocate_hook(TAVRIN_CHILD_CONTAINER(window.container_), nullptr,
                                             nullptr);
  for (auto& view : window.webviews_) view->detach();
  window.container_ = nullptr;
  window.widget_.reset();
  window.app_.forget_window(window);
  window.app_.emit_window_event(window, WindowEventKind::Destroyed);
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto& window = *static_cast<GtkShellWindow*>(self);
  if (window.positioned_ && (event->x != window.last_x_ || event->y != window.last_y_)) {
    window.last_x_ = event->x;
    window.last_y_ = event->y;
    window.emit(WindowEventKind::Moved);
  } else if (!window.positioned_) {
    window.positioned_ = true;
    window.last_x_ = event->x;
    window.last_y_ = event->y;
  }
  return FALSE;
}

void GtkShellWindow::on_container_allocate(const GtkAllocation* allocation, gpointer self) {
  auto& window = *static_cast<GtkShellWindow*>(self);
  window.allocated_ = true;
  if (allocation->width == window.last_width_ && allocation->height == window.last_height_) return;
  window.last_width_ = allocation->width;
  window.last_height_ = allocation->height;
  // Handlers lay the web views out from here; the container places them right after.
  window.emit(WindowEventKind::Resized);
}

void GtkShellWindow::on_active(GObject*, GParamSpec*, gpointer self) {
  auto& window = *static_cast<GtkShellWindow*>(self);
  window.emit(gtk_window_is_active(window.native()) ? WindowEventKind::Focused
                                                    : WindowEventKind::Unfocused);
}

void GtkShellWindow::on_scale(GObject*, GParamSpec*, gpointer self) {
  static_cast<GtkShellWindow*>(self)->emit(WindowEventKind::ScaleFactorChanged);
}

gboolean GtkShellWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto& window = *static_cast<GtkShellWindow*>(self);
  window.minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

gboolean GtkShellWindow::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
  if (event->type == GDK_BUTTON_PRESS)
    static_cast<GtkShellWindow*>(self)->note_button_press(*event);
  return FALSE;
}

}  // namespace tavrin::platform::gtk
