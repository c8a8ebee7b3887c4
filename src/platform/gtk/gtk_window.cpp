#include "platform/gtk/gtk_window.hpp"

#include <cmath>
#include <utility>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "platform/gtk/child_container.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_menu.hpp"
#include "platform/gtk/gtk_webview.hpp"

namespace tavrin::platform::gtk {
namespace {

int logical_px(double value) { return static_cast<int>(std::lround(std::max(0.0, value))); }

}  // namespace

GtkShellWindow::GtkShellWindow(GtkApp& app, const WindowSettings& settings)
    : app_(app),
      label_(settings.label),
      minimizable_(settings.minimizable),
      maximizable_(settings.maximizable) {
  widget_ = GObjectPtr<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  auto* window = GTK_WINDOW(widget_.get());
  // Joins the application, whose menu bar's accelerators then work in this window.
  if (app.application()) gtk_window_set_application(window, app.application());
  gtk_window_set_title(window, settings.title.c_str());
  if (settings.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  int width = std::max(1, logical_px(settings.inner_size.width));
  int height = std::max(1, logical_px(settings.inner_size.height));
  gtk_window_set_default_size(window, width, height);
  last_width_ = width;
  last_height_ = height;
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_decorated(window, settings.decorations);
  gtk_window_set_focus_on_map(window, settings.focused);

  container_ = tavrin_child_container_new();
  // A fixed window takes its size from its content, which otherwise asks for nothing. The
  // minimum is the content area's too: GTK adds a client-side frame around it, which window-wide
  // geometry hints would leave out.
  if (!settings.resizable) {
    gtk_widget_set_size_request(container_, width, height);
  } else if (settings.min_inner_size.width > 0 || settings.min_inner_size.height > 0) {
    auto minimum = [](double points) { return points > 0 ? logical_px(points) : -1; };
    gtk_widget_set_size_request(container_, minimum(settings.min_inner_size.width),
                                minimum(settings.min_inner_size.height));
  }
  gtk_widget_show(container_);
  if (settings.title_bar == TitleBarStyle::Overlay) {
    hide_system_title_bar(window);
    title_bar_ = std::make_unique<OverlayTitleBar>(*this, container_);
    gtk_container_add(GTK_CONTAINER(window), title_bar_->root());
  } else {
    gtk_container_add(GTK_CONTAINER(window), container_);
  }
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
  g_signal_connect(w, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(w, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(w, "motion-notify-event", G_CALLBACK(on_motion), this);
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
  if (!minimizable_) return {};
  gtk_window_iconify(native());
  return {};
}

// Brought forward by the focus that follows: a present here would take the activation token (or,
// on Wayland, ask the compositor for one of its own, which it refuses).
Status GtkShellWindow::unminimize() {
  if (!widget_) return gone();
  gtk_window_deiconify(native());
  return {};
}

// A maximise wins over a drag still to come from the same double click.
Status GtkShellWindow::maximize() {
  if (!widget_) return gone();
  if (!maximizable_) return {};
  drag_press_.reset();
  gtk_window_maximize(native());
  return {};
}

Status GtkShellWindow::unmaximize() {
  if (!widget_) return gone();
  drag_press_.reset();
  gtk_window_unmaximize(native());
  return {};
}

Status GtkShellWindow::toggle_maximize() {
  if (!widget_) return gone();
  return gtk_window_is_maximized(native()) ? unmaximize() : maximize();
}

// Full screen is a larger maximise: a window that cannot be maximised does not go there.
void GtkShellWindow::toggle_fullscreen() {
  if (!widget_) return;
  if (fullscreen_)
    gtk_window_unfullscreen(native());
  else if (maximizable_)
    gtk_window_fullscreen(native());
}

namespace {

// The time of the user's action that an X11 startup id carries ("..._TIME<n>"), or 0.
guint32 startup_id_time(const std::string& id) {
  const auto at = id.rfind("_TIME");
  if (at == std::string::npos) return GDK_CURRENT_TIME;
  guint32 time = 0;
  for (std::size_t i = at + 5; i < id.size() && id[i] >= '0' && id[i] <= '9'; ++i)
    time = time * 10 + static_cast<guint32>(id[i] - '0');
  return time;
}

}  // namespace

Status GtkShellWindow::focus() {
  if (!widget_) return gone();
  const std::string token = std::exchange(activation_token_, {});
  if (token.empty()) {
    gtk_window_present(native());
    return {};
  }
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gtk_widget_get_display(widget_.get());
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    // The present hands it to the compositor through xdg-activation.
    gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    gtk_window_present(native());
    return {};
  }
#endif
  gtk_window_present_with_time(native(), startup_id_time(token));
  return {};
}

Status GtkShellWindow::set_activation_token(const std::string& token) {
  if (!widget_) return gone();
  activation_token_ = token;
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget_.get()))) return {};
#endif
  // On X11 it is a startup id: GTK puts it on the window at once, with the time of the user's
  // action by which the window manager grants a map and the focus, and tells the launcher that
  // the window is up.
  gtk_window_set_startup_id(native(), token.c_str());
  return {};
}

Status GtkShellWindow::start_dragging() {
  if (!widget_) return gone();
  // Without a press still held the window manager would move the window until the next click,
  // so nothing happens then.
  if (!drag_press_ || !drag_press_->held || drag_press_->second_of_double_click) return {};
  // The window manager takes the pointer only once it moves: a click, or the first press of a
  // double click, leaves every event with the window, which needs them to see the double click.
  drag_press_->drag_asked = true;
  return {};
}

void GtkShellWindow::note_pointer_motion(const GdkEventMotion& event) {
  if (!widget_ || !drag_press_ || !drag_press_->drag_asked) return;
  if ((event.state & GDK_BUTTON1_MASK) == 0) {
    drag_press_.reset();
    return;
  }
  const DragPress press = *drag_press_;
  if (!gtk_drag_check_threshold(widget_.get(), press.root_x, press.root_y,
                                static_cast<gint>(event.x_root), static_cast<gint>(event.y_root)))
    return;
  // One press starts at most one drag.
  drag_press_.reset();
  gtk_window_begin_move_drag(native(), GDK_BUTTON_PRIMARY, press.root_x, press.root_y, event.time);
}

Status GtkShellWindow::close() {
  if (!widget_) return gone();
  auto keep = shared_from_this();
  auto event = app_.emit_window_event(*this, WindowEventKind::CloseRequested);
  if (!event.close_prevented() && widget_) gtk_widget_destroy(widget_.get());
  return {};
}

Status GtkShellWindow::popup_menu(const Menu& menu, LogicalPosition position) {
  if (!widget_ || !container_) return gone();
  if (auto valid = validate_menu(menu); !valid) return valid;
  GdkWindow* anchor = gtk_widget_get_window(container_);
  if (!anchor || !gtk_widget_get_mapped(widget_.get()))
    return unexpected(std::string("the window is not shown"));
  GtkWidget* popup = build_gtk_menu(app_, label_, menu);
  gtk_menu_attach_to_widget(GTK_MENU(popup), widget_.get(), nullptr);
  // The menu goes away once it closes; an item's click is delivered before that.
  g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     g_idle_add_full(
                         G_PRIORITY_DEFAULT_IDLE,
                         [](gpointer data) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(data));
                           return G_SOURCE_REMOVE;
                         },
                         g_object_ref(shell), g_object_unref);
                   }),
                   nullptr);
  app_.watch_menu_shown(*this, GTK_MENU(popup), menu, position);
  // The content area's origin in the window: the container has no window of its own.
  GtkAllocation area;
  gtk_widget_get_allocation(container_, &area);
  GdkRectangle at{area.x + static_cast<int>(std::lround(position.x)),
                  area.y + static_cast<int>(std::lround(position.y)), 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(popup), anchor, &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, last_press_.get());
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

WindowButtons* GtkShellWindow::standard_buttons() {
  return widget_ && title_bar_ ? title_bar_.get() : nullptr;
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

void GtkShellWindow::note_button_event(const GdkEventButton& event) {
  const bool primary = event.button == GDK_BUTTON_PRIMARY;
  switch (event.type) {
    case GDK_BUTTON_PRESS:
      last_press_.reset(gdk_event_copy(reinterpret_cast<const GdkEvent*>(&event)));
      if (primary)
        drag_press_ =
            DragPress{static_cast<gint>(event.x_root), static_cast<gint>(event.y_root), event.time};
      break;
    case GDK_2BUTTON_PRESS:
      // The page answers the second press with a maximise; this press drags nothing.
      if (primary && drag_press_) drag_press_->second_of_double_click = true;
      break;
    case GDK_BUTTON_RELEASE:
      if (primary && drag_press_) drag_press_->held = false;
      break;
    default:
      break;
  }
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
  window.fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

void GtkShellWindow::on_realize(GtkWidget* widget, gpointer self) {
  auto& window = *static_cast<GtkShellWindow*>(self);
  if (window.minimizable_ && window.maximizable_) return;
  // The window manager's own ways to minimise or maximise go too.
  int functions = GDK_FUNC_ALL;
  if (!window.minimizable_) functions |= GDK_FUNC_MINIMIZE;
  if (!window.maximizable_) functions |= GDK_FUNC_MAXIMIZE;
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
}

gboolean GtkShellWindow::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
  static_cast<GtkShellWindow*>(self)->note_button_event(*event);
  return FALSE;
}

gboolean GtkShellWindow::on_motion(GtkWidget*, GdkEventMotion* event, gpointer self) {
  static_cast<GtkShellWindow*>(self)->note_pointer_motion(*event);
  return FALSE;
}

}  // namespace tavrin::platform::gtk
