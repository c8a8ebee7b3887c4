#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.hpp"
#include "platform/headless/headless_tray.hpp"
#include "platform/headless/headless_window_buttons.hpp"
#include "platform/single_instance.hpp"

namespace tavrin::platform::headless {

class HeadlessApp;

// A window that lives only in memory. Tests read what the program did to it.
class HeadlessWindow : public Window {
 public:
  HeadlessWindow(HeadlessApp& app, WindowSettings settings);
  const std::string& label() const override { return settings_.label; }
  bool alive() const override { return alive_; }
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

  const WindowSettings& settings() const { return settings_; }
  // The overlay title bar's buttons; none for a window with the system's title bar.
  HeadlessWindowButtons* buttons();
  // Test controls: what a user or the window system would do.
  void set_physical_size(PhysicalSize size) { size_ = size; }
  void set_scale(double scale) { scale_ = scale; }
  bool visible = true;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  std::string activation_token;  // the last one handed over

 private:
  friend class HeadlessApp;
  Status check(const char* op) const;
  HeadlessApp& app_;
  WindowSettings settings_;
  PhysicalSize size_;
  double scale_ = 1.0;
  bool alive_ = true;
  std::vector<std::shared_ptr<WebView>> webviews_;
  HeadlessWindowButtons buttons_;
};

class HeadlessWebView : public WebView {
 public:
  HeadlessWebView(HeadlessApp& app, std::string window_label, WebViewSettings settings);
  const std::string& label() const override { return settings_.label; }
  const std::string& window_label() const override { return window_label_; }
  bool alive() const override { return alive_; }
  Status eval(const std::string& script) override;
  Status navigate(const std::string& url) override;
  Status reload() override;
  std::optional<std::string> url() const override;
  Status set_bounds(const LogicalBounds& bounds) override;
  Result<LogicalBounds> bounds() const override;
  Status open_devtools() override;
  Status close_devtools() override;
  bool is_devtools_open() const override { return devtools_open_; }
  Result<bool> install_auth_challenge_hook(AuthChallengeHook hook) override;

  const WebViewSettings& settings() const { return settings_; }
  const std::vector<std::string>& evaluated() const { return evaluated_; }
  void clear_evaluated() { evaluated_.clear(); }
  int reloads() const { return reloads_; }
  // What the page would do: a load of `url` through the navigation hook, then the page-load hook.
  bool simulate_navigation(const std::string& url);
  NewWindowResponse simulate_new_window(const std::string& url);
  void simulate_page_load(PageLoadEvent event);
  // A challenge of the page's load: answers whether the program took it; the responder then holds
  // its answer. Without a hook, the engine's default handling.
  bool simulate_auth_challenge(const AuthChallenge& challenge,
                               std::shared_ptr<AuthResponder> responder);
  bool has_auth_challenge_hook() const { return static_cast<bool>(settings_.on_auth_challenge); }

 private:
  friend class HeadlessApp;
  Status check(const char* op) const;
  HeadlessApp& app_;
  std::string window_label_;
  WebViewSettings settings_;
  std::string url_;
  std::vector<std::string> evaluated_;
  int reloads_ = 0;
  bool alive_ = true;
  bool devtools_open_ = false;
};

// A menu the program popped up, as it asked for it.
struct MenuPopup {
  std::string window;
  Menu menu;
  LogicalPosition position;
};

// The test backend: deterministic, single-threaded unless the program posts from elsewhere.
// The thread that creates it is the main thread; queued work runs when the test pumps.
class HeadlessApp : public App {
 public:
  HeadlessApp(AppConfig config, Handlers handlers, ProcessInfo process, UserPaths paths,
              std::shared_ptr<Runtime> runtime);
  ~HeadlessApp() override;

  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void post_to_main(std::function<void()> fn) override;
  Result<std::shared_ptr<Window>> create_window(const WindowSettings& settings) override;
  Result<std::shared_ptr<WebView>> add_child_webview(Window& window,
                                                     const WebViewSettings& settings) override;
  std::shared_ptr<Window> window(std::string_view label) const override;
  std::shared_ptr<WebView> webview(std::string_view label) const override;
  std::vector<std::shared_ptr<Window>> windows() const override;
  std::vector<std::shared_ptr<WebView>> webviews() const override;
  void exit(int code) override;
  Status send_notification(const Notification& notification) override;
  std::vector<Notification> notifications() const;
  Status set_app_menu(const Menu& menu) override;
  std::optional<Menu> app_menu() const override { return app_menu_; }
  Status set_app_menu_checked(std::span<const std::string> path, bool checked) override;
  Result<std::shared_ptr<Tray>> create_tray(const TraySettings& settings) override;
  std::shared_ptr<Tray> tray(std::string_view id) const override;
  std::shared_ptr<HeadlessTray> headless_tray(std::string_view id) const;

  const std::vector<MenuPopup>& menu_popups() const { return menu_popups_; }
  // What a click on the item `id` of the latest pop-up does: a check item toggles its own mark,
  // then the menu-event handler runs. Answers false for no such item or a disabled one.
  bool click_menu_item(const std::string& id);
  // The same for the application menu and for the menu of the tray icon `tray_id`.
  bool click_app_menu_item(const std::string& id);
  bool click_tray_item(const std::string& tray_id, const std::string& id);

  // Runs work posted from other threads; answers how many jobs ran.
  std::size_t pump();
  // Pumps until `done` holds or `timeout` passes; answers whether it holds.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

  std::shared_ptr<HeadlessWindow> headless_window(std::string_view label) const;
  std::shared_ptr<HeadlessWebView> headless_webview(std::string_view label) const;

  // The window system destroyed the window: Destroyed reaches the handler, the handles go stale.
  void destroy_window(const std::string& label);
  // Fires a window event through the program's handler, as the window system would.
  void emit_window_event(const std::string& label, WindowEventKind kind);
  // A page call from the web view `webview_label`, judged and dispatched like a real one.
  std::future<InvokeReply> invoke(const std::string& webview_label, const std::string& command,
                                  InvokeBody body = {});
  // The next call of `operation` ("create_window", "add_child_webview", "inner_size",
  // "scale_factor", "show", "hide", "focus", "navigate", "reload", "eval", ...) fails with `error`.
  void fail_next(const std::string& operation, const std::string& error);
  // Every shell operation the program made, in order, as "operation label".
  std::vector<std::string> calls() const;

  std::optional<int> exit_code() const { return exit_code_; }
  const Handlers& handlers() const { return handlers_; }

 private:
  friend class HeadlessWindow;
  friend class HeadlessWebView;
  friend class HeadlessTray;
  std::optional<std::string> take_failure(const std::string& operation);
  void record(const std::string& call);
  bool click_in(Menu& menu, const std::string& id);

  Handlers handlers_;
  std::thread::id main_thread_;
  mutable std::mutex mutex_;  // guards posted_, failures_, calls_
  std::deque<std::function<void()>> posted_;
  std::map<std::string, std::string> failures_;
  std::vector<std::string> calls_;
  std::vector<Notification> notifications_;
  std::vector<MenuPopup> menu_popups_;
  std::optional<Menu> app_menu_;
  std::vector<std::shared_ptr<HeadlessTray>> trays_;
  std::vector<std::shared_ptr<HeadlessWindow>> windows_;
  std::optional<int> exit_code_;
};

struct HeadlessOptions {
  UserPaths paths;
  std::shared_ptr<Runtime> runtime;
  // Runs before the facilities and the setup hook: a test registers its own facilities here.
  std::function<void(HeadlessApp&)> prepare;
};

// Registers the in-memory facilities (notifier, clipboard, panels, opener) that are not there yet.
void register_default_facilities(HeadlessApp& app);

// The outcome of a launch: the running app, or the exit code of a launch that ended at start-up
// (handed over to a running instance: 0; a failed setup: 101 with its fatal text).
struct HeadlessLaunch {
  std::unique_ptr<HeadlessApp> app;
  std::unique_ptr<SingleInstance> instance;
  std::optional<int> exit_code;
  std::string fatal;
};

// Starts the program the way the GTK backend does: single instance first, then the app and setup.
HeadlessLaunch launch(AppConfig config, Handlers handlers, ProcessInfo process,
                      HeadlessOptions options);

}  // namespace tavrin::platform::headless
