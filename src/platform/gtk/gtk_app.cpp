/*
 * Builds the GTK side of the application and holds its windows, trays, menu and web context. The
 * constructor prepares the context before any view can load, run_setup then registers the
 * facilities and runs the program's hooks, and the destructor takes things down in a fixed order.
 * Windows sit in one shared list, which the lookups by label or native pointer search, and web
 * views are reached through their windows. Creation is refused off the main thread, while exit and
 * post_to_main carry work over to it through the queue.
 */
#include "platform/gtk/gtk_app.hpp"

#include "platform/gtk/gtk_clipboard.hpp"
#include "platform/gtk/gtk_credential_prompt.hpp"
#include "platform/gtk/gtk_credential_store.hpp"
#include "platform/gtk/gtk_dialogs.hpp"
#include "platform/gtk/gtk_notifications.hpp"
#include "platform/gtk/gtk_opener.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/backend.hpp"
#include "platform/gtk/engine_downloads.hpp"
#include "platform/gtk/gtk_app_menu.hpp"
#include "platform/gtk/gtk_tray.hpp"
#include "platform/gtk/gtk_webview.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/invoke_key.hpp"
#include "platform/gtk/ipc_entry_js.hpp"
#include "platform/gtk/ipc_world_js.hpp"
#include "platform/gtk/navigation_guard_broker.hpp"
#include "platform/gtk/schemes.hpp"
#include "platform/gtk/window_icons.hpp"

namespace tavrin::platform::gtk {
namespace {

// The script with each of its placeholders replaced by its secret.
std::string script_with_keys(
    std::string_view source,
    std::initializer_list<std::pair<std::string_view, const std::string&>> keys) {
  // Works on a copy, so the source text can serve again with other keys.
  std::string script(source);
  for (const auto& [placeholder, key] : keys) {
    // The search resumes after the inserted key, so text inside a key is not itself taken for a
    // placeholder.
    for (auto at = script.find(placeholder); at != std::string::npos;
         at = script.find(placeholder, at + key.size()))
      script.replace(at, placeholder.size(), key);
  }
  return script;
}

// The web process extension lives in lib/tavrin-desktop/web-extensions beside the program's
// folder (an installed program) or a few folders above it (the build tree).
std::optional<std::filesystem::path> find_web_extensions(const ProcessInfo& process) {
  if (!process.executable) return std::nullopt;
  const std::filesystem::path relative = "lib/tavrin-desktop/web-extensions";
  // Tries the program's own folder first and then its parents, five folders at most. For
  // /usr/bin/app the first try is below /usr/bin and the second finds
  // /usr/lib/tavrin-desktop/web-extensions. A file system error counts as not found.
  std::filesystem::path dir = process.executable->parent_path();
  for (int up = 0; up < 5 && !dir.empty(); ++up, dir = dir.parent_path()) {
    std::error_code ec;
    if (std::filesystem::exists(dir / relative / "libtavrin-web-extension.so", ec))
      return dir / relative;
    // The parent of the root is the root again, so without this the remaining rounds would repeat
    // the same test.
    if (dir == dir.root_path()) break;
  }
  return std::nullopt;
}

// Website data is kept on disk only when both the data and the state path are known; with either
// missing, the context is ephemeral and keeps nothing between runs. The context takes its own
// reference to the manager, so the local one can go.
GObjectPtr<WebKitWebContext> make_context(const UserPaths& paths) {
  GObjectPtr<WebKitWebsiteDataManager> manager;
  if (paths.data && paths.state) {
    auto data = (*paths.data / "webview").string();
    auto cache = (*paths.state / "webview-cache").string();
    manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  } else {
    manager =
        GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
  }
  return GObjectPtr<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), nullptr)));
}

// Registered without claiming the name, so that it never hands a launch elsewhere (the program's
// own single-instance lock does that); GTK still exports the menu bar on the session bus.
GObjectPtr<GtkApplication> make_application(const std::string& identifier) {
  // An identifier GTK would not accept becomes null, which gives an application without an id
  // instead of a failed construction.
  const char* id = g_application_id_is_valid(identifier.c_str()) ? identifier.c_str() : nullptr;
  auto application =
      GObjectPtr<GtkApplication>::adopt(gtk_application_new(id, G_APPLICATION_NON_UNIQUE));
  GError* error = nullptr;
  // A failed registration is only reported; the application object is still returned and used.
  if (!g_application_register(G_APPLICATION(application.get()), nullptr, &error)) {
    std::fprintf(stderr, "[Tavrin Desktop] the application menu is not exported: %s\n",
                 error ? error->message : "unknown error");
    g_clear_error(&error);
  }
  return application;
}

}  // namespace

// The base class has taken over the configuration and paths by the time the members are built, so
// they are read back through App and not from the moved parameters. Both scripts copy the keys
// while being built, so the keys must be declared before them in the class. The link key goes into
// both scripts, the invoke key only into the entry script and the relay key only into the world
// script.
GtkApp::GtkApp(AppConfig config, Handlers handlers, ProcessInfo process, UserPaths paths,
               std::shared_ptr<Runtime> runtime)
    : App(std::move(config), std::move(process), std::move(paths), std::move(runtime)),
      handlers_(std::move(handlers)),
      main_thread_(std::this_thread::get_id()),
      application_(make_application(App::config().identifier)),
      app_menu_(std::make_unique<GtkAppMenu>(*this, application_.get())),
      queue_(MainQueue::create()),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())),
      context_(make_context(App::paths())),
      guard_broker_(std::make_unique<NavigationGuardBroker>(*this)),
      invoke_key_(generate_invoke_key()),
      relay_key_(generate_invoke_key()),
      link_key_(generate_invoke_key()),
      ipc_entry_script_(script_with_keys(
          kIpcEntryJs, {{"@INVOKE_KEY@", invoke_key_}, {"@LINK_KEY@", link_key_}})),
      ipc_world_script_(
          script_with_keys(kIpcWorldJs, {{"@RELAY_KEY@", relay_key_}, {"@LINK_KEY@", link_key_}})) {
  const auto extensions = find_web_extensions(App::process());
  // Before anything loads: each web process of the context then carries the extension.
  if (extensions)
    webkit_web_context_set_web_extensions_directory(context_.get(), extensions->c_str());
  // Started even when no extension was found; the flag tells the broker which case it has.
  guard_broker_->start(context_.get(), extensions.has_value());
  register_local_scheme(context_.get(), *this);
  register_ipc_scheme(context_.get(), *this);
  refuse_engine_downloads(context_.get());
  apply_default_icon();
  GtkSettings* settings = gtk_settings_get_default();
  if (settings) {
    // Both signals lead to the same handler with a bare pointer to this app, so the destructor has
    // to disconnect them.
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_changed), this);
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                     G_CALLBACK(on_theme_changed), this);
  }
}

// The close hooks run first, while windows, trays and the queue still exist. Run-time work is
// drained before the queue closes, so what it posts on its way out still finds an open queue.
GtkApp::~GtkApp() {
  run_close_hooks();
  // Run-time work may still post to this app; let it end before the app goes away.
  runtime().drain();
  if (GtkSettings* settings = gtk_settings_get_default())
    g_signal_handlers_disconnect_by_data(settings, this);
  g_cancellable_cancel(cancellable_.get());
  queue_->close();
  // Handles kept elsewhere may outlive the app: leave them dead, without a native window.
  auto windows = std::move(windows_);
  // The list was moved out beforehand, so lookups made during a discard see no windows, and a call
  // to forget_window cannot disturb this loop.
  for (auto& window : windows) window->discard();
  trays_.clear();
  app_menu_.reset();
}

// Needs tightly packed RGBA rows of four bytes a pixel: an icon 32 pixels wide has a row stride of
// 128 bytes. Without pixels, or with a zero side, no default icon is set.
void GtkApp::apply_default_icon() {
  const auto& icon = config().default_icon;
  if (!icon.rgba || icon.width == 0 || icon.height == 0) return;
  // The icon's bytes live as long as the program's configuration, so no copy is needed.
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
  set_default_window_icons(pixbuf.get());
}

bool GtkApp::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// On the main thread the function runs at once, before this returns and ahead of anything still
// waiting in the queue. From another thread it is queued, and the caller does not wait for it.
void GtkApp::post_to_main(std::function<void()> fn) {
  if (is_main_thread()) {
    fn();
    return;
  }
  queue_->post(std::move(fn));
}

// Labels must be unique among living windows only, so the label of a dead one can be used again.
Result<std::shared_ptr<Window>> GtkApp::create_window(const WindowSettings& settings) {
  if (!is_main_thread())
    return unexpected(std::string("windows are created on the main thread only"));
  if (settings.label.empty()) return unexpected(std::string("a window needs a label"));
  if (window(settings.label))
    return unexpected("a window labelled \"" + settings.label + "\" already exists");
  auto created = std::make_shared<GtkShellWindow>(*this, settings);
  // Listed before it is realized, so that a lookup by native window or an event raised meanwhile
  // can already find it.
  windows_.push_back(created);
  created->realize(settings);
  return std::shared_ptr<Window>(created);
}

Result<std::shared_ptr<WebView>> GtkApp::add_child_webview(Window& window,
                                                           const WebViewSettings& settings) {
  if (!is_main_thread())
    return unexpected(std::string("web views are created on the main thread only"));
  // Finds the app's own shared pointer for the window, which also gives its GTK type without a
  // cast. A window that is no longer listed is refused.
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& w) { return w.get() == &window; });
  if (it == windows_.end() || !window.alive())
    return unexpected("the window \"" + window.label() + "\" is gone");
  if (settings.label.empty()) return unexpected(std::string("a web view needs a label"));
  // Looks through every window, so a web view's label is unique across the whole app and not just
  // within its parent.
  if (webview(settings.label))
    return unexpected("a web view labelled \"" + settings.label + "\" already exists");
  auto view = std::make_shared<GtkWebView>(*this, **it, settings);
  // A view that fails to realize is not attached, and its error goes back to the caller.
  if (auto status = view->realize(); !status) return unexpected(status.error());
  (*it)->attach(view);
  return std::shared_ptr<WebView>(view);
}

std::shared_ptr<Window> GtkApp::window(std::string_view label) const {
  for (const auto& w : windows_)
    if (w->label() == label && w->alive()) return w;
  return nullptr;
}

std::shared_ptr<WebView> GtkApp::webview(std::string_view label) const {
  for (const auto& w : windows_)
    for (const auto& v : w->children())
      if (v->label() == label && v->alive()) return v;
  return nullptr;
}

// Returns a snapshot that shares ownership: the caller may close windows while walking it, and
// each entry stays valid as long as the copy is held.
std::vector<std::shared_ptr<Window>> GtkApp::windows() const {
  std::vector<std::shared_ptr<Window>> all;
  for (const auto& w : windows_)
    if (w->alive()) all.push_back(w);
  return all;
}

std::vector<std::shared_ptr<WebView>> GtkApp::webviews() const {
  std::vector<std::shared_ptr<WebView>> all;
  for (const auto& w : windows_)
    for (const auto& v : w->children())
      if (v->alive()) all.push_back(v);
  return all;
}

// Unlike the lookup by label, this does not ask whether the view is alive, so a view still listed
// under its window is found even then.
std::shared_ptr<GtkWebView> GtkApp::find_webview(WebKitWebView* native) const {
  if (!native) return nullptr;
  for (const auto& w : windows_)
    for (const auto& v : w->children())
      if (v->native() == native) return v;
  return nullptr;
}

// Off the main thread the request is posted and the call returns before anything has happened. On
// it, the code and the exiting flag are set first, so the handler for ExitRequested already sees
// them.
void GtkApp::exit(int code) {
  if (!is_main_thread()) {
    queue_->post([this, code] { exit(code); });
    return;
  }
  exit_code_ = code;
  exiting_ = true;
  if (handlers_.run_event) handlers_.run_event(*this, RunEvent::ExitRequested);
  end_open_messages();
  // gtk_main_quit is valid only inside a running main loop, and exit may be called before one
  // starts. It ends the innermost loop only.
  if (gtk_main_level() > 0) gtk_main_quit();
}

Status GtkApp::set_app_menu(const Menu& menu) {
  if (!is_main_thread())
    return unexpected(std::string("the application menu is set on the main thread only"));
  return app_menu_->set(menu);
}

std::optional<Menu> GtkApp::app_menu() const { return app_menu_->model(); }

Status GtkApp::set_app_menu_checked(std::span<const std::string> path, bool checked) {
  return app_menu_->set_checked(path, checked);
}

Result<std::shared_ptr<Tray>> GtkApp::create_tray(const TraySettings& settings) {
  if (!is_main_thread())
    return unexpected(std::string("tray icons are created on the main thread only"));
  // A taken id is refused before any native icon is made.
  if (tray(settings.id)) return unexpected("a tray icon \"" + settings.id + "\" already exists");
  auto created = GtkTray::create(*this, settings);
  if (!created) return unexpected(created.error());
  trays_.push_back(*created);
  return std::shared_ptr<Tray>(*created);
}

std::shared_ptr<Tray> GtkApp::tray(std::string_view id) const {
  for (const auto& t : trays_)
    if (t->id() == id) return t;
  return nullptr;
}

std::shared_ptr<GtkShellWindow> GtkApp::shell_window_of(GtkWindow* native) const {
  if (!native) return nullptr;
  for (const auto& w : windows_)
    if (w->native() == native) return w;
  return nullptr;
}

// Returns the event once the handler has run; with no handler the caller gets it just as it was
// constructed.
WindowEvent GtkApp::emit_window_event(GtkShellWindow& window, WindowEventKind kind) {
  WindowEvent event(kind);
  if (handlers_.window_event) handlers_.window_event(*this, window, event);
  return event;
}

void GtkApp::emit_menu_event(const std::string& id) {
  if (handlers_.menu_event) handlers_.menu_event(*this, id);
}

// Without an observer nothing is connected, so one set later learns nothing of this menu.
void GtkApp::watch_menu_shown(GtkShellWindow& window, GtkMenu* menu, const Menu& model,
                              LogicalPosition position) {
  if (!menu_shown_observer_) return;
  // Holds copies of the model and position, since the menu may pop up after the caller's own are
  // gone. The weak pointer keeps a waiting menu from prolonging the window's life.
  struct Shown {
    GtkApp* app;
    std::weak_ptr<GtkShellWindow> window;
    Menu model;
    LogicalPosition position;
  };
  auto shown = std::make_unique<Shown>(Shown{this, window.weak_from_this(), model, position});
  // The signal owns the record from here and drops it with the menu.
  g_signal_connect_data(
      menu, "popped-up",
      G_CALLBACK(+[](GtkMenu* popped, gpointer, gpointer, gboolean, gboolean, gpointer data) {
        auto* s = static_cast<Shown*>(data);
        // Both are checked again here, because the window may have closed or the observer been
        // cleared since the signal was connected.
        if (auto w = s->window.lock(); w && s->app->menu_shown_observer_)
          s->app->menu_shown_observer_(*w, popped, s->model, s->position);
      }),
      shown.release(),
      +[](gpointer data, GClosure*) { std::unique_ptr<Shown>(static_cast<Shown*>(data)); },
      static_cast<GConnectFlags>(0));
}

// Drops the app's reference, which destroys the window if nobody else holds one; the caller must
// not count on it afterwards.
void GtkApp::forget_window(const GtkShellWindow& window) {
  std::erase_if(windows_, [&](const auto& w) { return w.get() == &window; });
}

void GtkApp::run_setup() {
  if (handlers_.prepare) handlers_.prepare(*this);
  // The facilities, in the order the program registers them, before any state of its own.
  manage(make_gtk_notifier(config()));
  manage(make_gtk_clipboard());
  manage(std::static_pointer_cast<Dialogs>(std::make_shared<GtkDialogs>(*this)));
  manage(make_gtk_opener());
  manage(std::static_pointer_cast<CredentialPrompt>(std::make_shared<GtkCredentialPrompt>(*this)));
  manage(std::static_pointer_cast<CredentialStore>(std::make_shared<GtkCredentialStore>()));
  if (handlers_.setup) {
    if (auto status = handlers_.setup(*this); !status)
      fatal_exit("Failed to setup app: error encountered during setup hook: " + status.error(),
                 101);
  }
  // Must be set before the waiting launches are handed over, or hand_over would only store them
  // again.
  setup_finished_ = true;
  if (handlers_.run_event) handlers_.run_event(*this, RunEvent::Ready);
  // The list is emptied before the loop starts, so it walks a separate vector that nothing else
  // can change.
  for (auto& early : std::exchange(early_hand_overs_, {})) hand_over(std::move(early));
}

// A launch that arrives before setup has finished waits in arrival order until run_setup passes it
// on. After that the handler runs as work of the runtime, so this returns without waiting for it.
void GtkApp::hand_over(SecondLaunch launch) {
  if (!setup_finished_) {
    early_hand_overs_.push_back(std::move(launch));
    return;
  }
  // The lambda is mutable so that the launch can be moved on to the handler and not copied.
  runtime().spawn([this, launch = std::move(launch)]() mutable {
    if (handlers_.second_instance) handlers_.second_instance(*this, std::move(launch));
  });
}

void GtkApp::on_theme_changed(GObject*, GParamSpec*, gpointer self) {
  auto& app = *static_cast<GtkApp*>(self);
  // A copy, so that a window forgotten during theme_changed neither breaks the loop nor is
  // destroyed in the middle of its own call.
  auto windows = app.windows_;
  for (auto& w : windows)
    if (w->alive()) w->theme_changed();
}

}  // namespace tavrin::platform::gtk
