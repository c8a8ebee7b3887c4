#pragma once
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/main_queue.hpp"

namespace tavrin::platform::gtk {

class GtkAppMenu;
class NavigationGuardBroker;
class GtkShellWindow;
class GtkTray;
class GtkWebView;

// The application handle of the GTK backend. Created on the main thread after gtk_init; owns the
// windows, the one web context every web view shares, and the per-launch invoke key.
class GtkApp final : public App {
 public:
  GtkApp(AppConfig config, Handlers handlers, ProcessInfo process, UserPaths paths,
         std::shared_ptr<Runtime> runtime);
  ~GtkApp() override;

  bool is_main_thread() const override;
  void post_to_main(std::function<void()> fn) override;
  Result<std::shared_ptr<Window>> create_window(const WindowSettings& settings) override;
  Result<std::shared_ptr<WebView>> add_child_webview(Window& window,
                                                     const WebViewSettings& settings) override;
  std::shared_ptr<Window> window(std::string_view label) const override;
  std::shared_ptr<WebView> webview(std::string_view label) const override;
  std::vector<std::shared_ptr<Window>> windows() const override;
  std::vector<std::shared_ptr<WebView>> webviews() const override;
  void exit(int code) override;
  Status set_app_menu(const Menu& menu) override;
  std::optional<Menu> app_menu() const override;
  Status set_app_menu_checked(std::span<const std::string> path, bool checked) override;
  Result<std::shared_ptr<Tray>> create_tray(const TraySettings& settings) override;
  std::shared_ptr<Tray> tray(std::string_view id) const override;

  // Backend internals, main thread only.
  // The GtkApplication every window joins; it holds the menu bar. Null if it could not be made.
  GtkApplication* application() const { return application_.get(); }
  std::shared_ptr<GtkShellWindow> shell_window_of(GtkWindow* native) const;
  const Handlers& handlers() const { return handlers_; }
  WebKitWebContext* web_context() const { return context_.get(); }
  NavigationGuardBroker& guard_broker() const { return *guard_broker_; }
  const std::string& invoke_key() const { return invoke_key_; }
  // Known to the relay alone, which gives it with every IPC scheme request.
  const std::string& relay_key() const { return relay_key_; }
  // Names the events by which the entry and the relay find each other.
  const std::string& link_key() const { return link_key_; }
  const std::string& ipc_entry_script() const { return ipc_entry_script_; }
  // The relay of the program's script world, which alone posts calls to native code.
  const std::string& ipc_world_script() const { return ipc_world_script_; }
  const std::shared_ptr<MainQueue>& main_queue() const { return queue_; }
  // Cancelled when the app goes away, so that pending body reads never touch it afterwards.
  GCancellable* ipc_cancellable() const { return cancellable_.get(); }
  std::shared_ptr<GtkWebView> find_webview(WebKitWebView* native) const;
  // Delivers a window event to the program; answers the event so close requests can be judged.
  WindowEvent emit_window_event(GtkShellWindow& window, WindowEventKind kind);
  // Delivers a click on a menu item to the program.
  void emit_menu_event(const std::string& id);
  // Test harnesses only: told of every popped-up menu once it is placed on screen.
  using MenuShownObserver =
      std::function<void(GtkShellWindow&, GtkMenu*, const Menu&, LogicalPosition)>;
  void set_menu_shown_observer(MenuShownObserver observer) {
    menu_shown_observer_ = std::move(observer);
  }
  void watch_menu_shown(GtkShellWindow& window, GtkMenu* menu, const Menu& model,
                        LogicalPosition position);
  // Called once a native window is destroyed: the window drops out of every lookup.
  void forget_window(const GtkShellWindow& window);
  int exit_code() const { return exit_code_; }
  // The program asked to quit: what ends from now on is its own doing.
  bool exiting() const { return exiting_; }
  // Runs the setup hook; an error ends the process. Later launches handed over before it
  // finished are delivered once it has.
  void run_setup();
  // A later launch of the program, on the main thread: delivered to the program on a run-time task
  // once setup has finished, so it never sees the app before its state and windows exist.
  void hand_over(SecondLaunch launch);

 private:
  static void on_theme_changed(GObject*, GParamSpec*, gpointer self);
  void apply_default_icon();

  Handlers handlers_;
  std::thread::id main_thread_;
  GObjectPtr<GtkApplication> application_;
  std::unique_ptr<GtkAppMenu> app_menu_;
  std::vector<std::shared_ptr<GtkTray>> trays_;
  std::shared_ptr<MainQueue> queue_;
  GObjectPtr<GCancellable> cancellable_;
  GObjectPtr<WebKitWebContext> context_;
  std::unique_ptr<NavigationGuardBroker> guard_broker_;
  std::string invoke_key_;
  std::string relay_key_;
  std::string link_key_;
  std::string ipc_entry_script_;
  std::string ipc_world_script_;
  std::vector<std::shared_ptr<GtkShellWindow>> windows_;
  MenuShownObserver menu_shown_observer_;
  bool setup_finished_ = false;
  std::vector<SecondLaunch> early_hand_overs_;
  int exit_code_ = 0;
  bool exiting_ = false;
};

}  // namespace tavrin::platform::gtk
