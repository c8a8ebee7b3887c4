#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.hpp"
#include "platform/menu.hpp"
#include "platform/result.hpp"

namespace tavrin::platform {

class WebView;

// Visible: the system's title bar. Overlay: none; the content reaches the window's top edge, the
// title is not shown, and the window's standard buttons float over the content where the program
// places them (Window::standard_buttons).
enum class TitleBarStyle { Visible, Overlay };

struct WindowSettings {
  std::string label;
  std::string title;
  LogicalSize inner_size{800, 600};
  LogicalSize min_inner_size{0, 0};
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool focused = true;
  bool centered = false;
  bool minimizable = true;
  bool maximizable = true;
  TitleBarStyle title_bar = TitleBarStyle::Visible;
};

enum class StandardButton { Close, Minimize, Maximize };

// The standard buttons of a window with an overlay title bar. Positions are logical points from
// the top left corner of the content area. A click on an enabled button closes (a close request),
// minimises or toggles maximise, as the window's own operations do.
class WindowButtons {
 public:
  virtual ~WindowButtons() = default;
  // The button's size, or nothing when the window has no such button.
  virtual std::optional<LogicalSize> button_size(StandardButton button) const = 0;
  virtual void set_button_origin(StandardButton button, LogicalPosition origin) = 0;
  virtual void set_button_state(StandardButton button, bool visible, bool enabled,
                                double opacity) = 0;
};

enum class WindowEventKind {
  Focused,
  Unfocused,
  Resized,
  Moved,
  ScaleFactorChanged,
  ThemeChanged,
  CloseRequested,
  Destroyed,
};

// Delivered to the program's window-event handler on the main thread.
class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  // Only meaningful for CloseRequested: keeps the window open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

// A native window. Every operation must run on the main thread (use App::post_to_main elsewhere);
// operations on a window that is gone answer an error instead of touching freed native state.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual bool alive() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  // Whoever asks (a menu, a page, a double click), minimize on a window whose settings make it
  // not minimisable, and maximize or toggle_maximize on one not maximisable, do nothing and
  // succeed.
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status toggle_maximize() = 0;
  virtual Status focus() = 0;
  // Hands over the activation token of the user's action that asks for this window (a click on a
  // notification, a later launch of the program), so that the next focus is granted as that
  // action's.
  virtual Status set_activation_token(const std::string& token) = 0;
  // Lets the window follow the pointer while the primary button that was pressed in one of its
  // web views is still held (from the pointer's first move on); without such a press it does
  // nothing.
  virtual Status start_dragging() = 0;
  // Asks to close: the window-event handler sees CloseRequested and may prevent it.
  virtual Status close() = 0;
  // Pops `menu` up at `position`, in logical points from the top left corner of the content area.
  // Clicks reach the program's menu-event handler.
  virtual Status popup_menu(const Menu& menu, LogicalPosition position) = 0;

  virtual Result<PhysicalSize> inner_size() const = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Result<bool> is_minimized() const = 0;
  virtual Result<bool> is_maximized() const = 0;
  virtual Result<bool> is_focused() const = 0;

  virtual std::vector<std::shared_ptr<WebView>> webviews() const = 0;
  // The standard buttons the program places itself; none for a window with the system's title
  // bar, or one that is gone.
  virtual WindowButtons* standard_buttons() { return nullptr; }
};

}  // namespace tavrin::platform
