#pragma once
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_titlebar.hpp"
#include "platform/window.hpp"

namespace tavrin::platform::gtk {

class GtkApp;
class GtkWebView;

// A toplevel GtkWindow whose only child is a container that places the web views at their bounds.
class GtkShellWindow final : public Window, public std::enable_shared_from_this<GtkShellWindow> {
 public:
  GtkShellWindow(GtkApp& app, const WindowSettings& settings);
  ~GtkShellWindow() override;
  GtkShellWindow(const GtkShellWindow&) = delete;
  GtkShellWindow& operator=(const GtkShellWindow&) = delete;

  // Connects the signals and shows the window if asked; separate from the constructor because the
  // handlers need shared_from_this.
  void realize(const WindowSettings& settings);

  const std::string& label() const override { return label_; }
  bool alive() const override { return static_cast<bool>(widget_); }

  Status show() override;
  Status hide() override;
  Status minimize() override;
  Status unminimize() override;
  Status maximize() override;
  Status unmaximize() override;
  Status toggle_maximize() override;
  Status focus() override;
  Status set_activation_token(const std::string& token) override;
  Status start_dragging() override;
  Status close() override;
  Status popup_menu(const Menu& menu, LogicalPosition position) override;

  Result<PhysicalSize> inner_size() const override;
  Result<double> scale_factor() const override;
  Result<bool> is_visible() const override;
  Result<bool> is_minimized() const override;
  Result<bool> is_maximized() const override;
  Result<bool> is_focused() const override;

  std::vector<std::shared_ptr<WebView>> webviews() const override;
  WindowButtons* standard_buttons() override;

  // Backend internals.
  ::GtkWindow* native() const { return widget_ ? GTK_WINDOW(widget_.get()) : nullptr; }
  GtkWidget* container() const { return container_; }
  void attach(std::shared_ptr<GtkWebView> webview);
  const std::vector<std::shared_ptr<GtkWebView>>& children() const { return webviews_; }
  // Follow the pointer in the window's web views: a drag starts only from a primary press that
  // is still held, and a popped-up menu grabs with the latest press.
  void note_button_event(const GdkEventButton& event);
  void note_pointer_motion(const GdkEventMotion& event);
  void toggle_fullscreen();
  void theme_changed();
  // Destroys the native window without telling the program; used when the app goes away.
  void discard();

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static void on_container_allocate(const GtkAllocation* allocation, gpointer self);
  static void on_active(GObject*, GParamSpec*, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  Status gone() const;
  void emit(WindowEventKind kind);

  GtkApp& app_;
  std::string label_;
  GObjectPtr<GtkWidget> widget_;
  GtkWidget* container_ = nullptr;  // owned by the window
  std::unique_ptr<OverlayTitleBar> title_bar_;
  bool minimizable_ = true;
  bool maximizable_ = true;
  std::vector<std::shared_ptr<GtkWebView>> webviews_;
  // The content area's size as last allocated, in logical pixels; the window's default size until
  // the first allocation.
  int last_width_ = 0;
  int last_height_ = 0;
  bool allocated_ = false;
  int last_x_ = 0;
  int last_y_ = 0;
  bool positioned_ = false;
  bool minimized_ = false;
  bool fullscreen_ = false;
  std::string activation_token_;  // for the next focus
  struct DragPress {
    gint root_x = 0;
    gint root_y = 0;
    guint32 time = 0;
    bool held = true;
    bool second_of_double_click = false;
    bool drag_asked = false;  // the window moves once the pointer does
  };
  // The latest primary press, until a drag takes it or a maximise makes it moot.
  std::optional<DragPress> drag_press_;
  std::unique_ptr<GdkEvent, decltype(&gdk_event_free)> last_press_{nullptr, &gdk_event_free};
};

}  // namespace tavrin::platform::gtk
