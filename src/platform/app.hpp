#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ipc.hpp"
#include "platform/paths.hpp"
#include "platform/process_info.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "platform/single_instance.hpp"
#include "platform/state_registry.hpp"
#include "platform/tray.hpp"
#include "platform/webview.hpp"
#include "platform/window.hpp"

namespace tavrin::platform {

class App;

// A response of the program's local scheme (tavrin://localhost/...).
struct LocalResponse {
  std::string body;
  std::string content_type;
};
using LocalSchemeHandler = std::function<std::optional<LocalResponse>(const std::string& url)>;

struct WindowIcon {
  const std::uint8_t* rgba = nullptr;  // straight alpha, rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppConfig {
  std::string identifier;  // names the per-user folders and the single-instance socket
  std::string product_name;
  LocalSchemeHandler local_scheme;
  WindowIcon default_icon;
  std::string version;  // shown by the standard About item
};

enum class RunEvent { Ready, Reopen, ExitRequested, Exit };

struct Notification {
  std::string title;
  std::string body;
};

struct Handlers {
  // Runs first on the main thread, before the backend registers its facilities: a test harness
  // registers its stand-ins here (the first registration of a type wins).
  std::function<void(App&)> prepare;
  // Runs once on the main thread when the event loop is ready; an error stops start-up.
  std::function<Status(App&)> setup;
  std::function<void(App&, Window&, WindowEvent&)> window_event;
  std::function<void(App&, const std::string& menu_id)> menu_event;
  InvokeHandler invoke;
  AccessJudge access;
  // A second launch of the program, in the running instance; called on a run-time task.
  std::function<void(App&, SecondLaunch launch)> second_instance;
  std::function<void(App&, RunEvent)> run_event;
  // The backend could not build the application (no display to open, say); `error` is its own
  // text. Expected not to return: without it, or when it returns, the process ends with code 101.
  std::function<void(const std::string& error)> build_failed;
};

// The application handle. Windows, web views and everything native are touched on the main thread
// only; other threads post work with post_to_main.
class App {
 public:
  virtual ~App() = default;

  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return states_.manage(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return states_.get<T>();
  }

  virtual bool is_main_thread() const = 0;
  // Runs `fn` on the main thread; inline, before returning, when already there.
  virtual void post_to_main(std::function<void()> fn) = 0;

  virtual Result<std::shared_ptr<Window>> create_window(const WindowSettings& settings) = 0;
  virtual Result<std::shared_ptr<WebView>> add_child_webview(Window& window,
                                                             const WebViewSettings& settings) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) const = 0;
  virtual std::shared_ptr<WebView> webview(std::string_view label) const = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() const = 0;
  virtual std::vector<std::shared_ptr<WebView>> webviews() const = 0;

  // Ends the event loop; the process exits with `code` once run() returns.
  virtual void exit(int code) = 0;

  // A plain system notification in the application's name.
  virtual Status send_notification(const Notification& notification) {
    (void)notification;
    return unexpected(std::string("notifications are not available"));
  }

  // The application's menu bar. Clicks on its items reach the menu-event handler; a check item's
  // click first toggles its own mark.
  virtual Status set_app_menu(const Menu& menu) = 0;
  // The menu as last set, with its marks as they stand now; nothing before the first set.
  virtual std::optional<Menu> app_menu() const = 0;
  // Marks or clears the check item reached through `path` (see find_menu_item).
  virtual Status set_app_menu_checked(std::span<const std::string> path, bool checked) = 0;

  virtual Result<std::shared_ptr<Tray>> create_tray(const TraySettings& settings) = 0;
  virtual std::shared_ptr<Tray> tray(std::string_view id) const = 0;
  // Runs `fn` once when the app starts to go away, before its run-time work is drained, so
  // long-lived threads stop starting work and their requests end early. Registered after that
  // moment, `fn` runs at once.
  void on_close(std::function<void()> fn) {
    {
      std::lock_guard lock(close_mutex_);
      if (!closing_) {
        close_hooks_.push_back(std::move(fn));
        return;
      }
    }
    fn();
  }

  const AppConfig& config() const { return config_; }
  const ProcessInfo& process() const { return process_; }
  const UserPaths& paths() const { return paths_; }
  Runtime& runtime() { return *runtime_; }

 protected:
  App(AppConfig config, ProcessInfo process, UserPaths paths, std::shared_ptr<Runtime> runtime)
      : config_(std::move(config)),
        process_(std::move(process)),
        paths_(std::move(paths)),
        runtime_(std::move(runtime)) {}

  // Derived apps call this first in their destructor.
  void run_close_hooks() {
    std::vector<std::function<void()>> hooks;
    {
      std::lock_guard lock(close_mutex_);
      closing_ = true;
      hooks.swap(close_hooks_);
    }
    for (auto& hook : hooks) hook();
  }

 private:
  std::mutex close_mutex_;
  bool closing_ = false;
  std::vector<std::function<void()>> close_hooks_;
  StateRegistry states_;
  AppConfig config_;
  ProcessInfo process_;
  UserPaths paths_;
  std::shared_ptr<Runtime> runtime_;
};

}  // namespace tavrin::platform
