/*
 * Keeps windows, web views, tray icons and menus as plain objects in memory, so a test can drive
 * the program and read back what it did. Most operations first log themselves and use up a planned
 * failure, and only then change the object's state. Events run the other way: simulated clicks,
 * navigations and window events update that state and call the program's handlers on the calling
 * thread. One mutex covers the posted jobs, planned failures, call log and notifications; windows,
 * menus and trays are used without it. The launch function puts the parts together in a fixed
 * order, ending with the setup hook.
 */
#include "platform/headless/headless_app.hpp"

#include "platform/headless/headless_clipboard.hpp"
#include "platform/headless/headless_dialogs.hpp"
#include "platform/headless/headless_http_auth.hpp"
#include "platform/headless/headless_notifications.hpp"
#include "platform/headless/headless_opener.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin::platform::headless {

namespace {
// Rounds to the nearest pixel, halves away from zero: 801 at scale 1.5 is 1201.5 and gives 1202.
// The window constructor passes 1.0, and set_scale does not recompute the size, so a test that
// wants both to change sets both.
PhysicalSize physical(LogicalSize size, double scale) {
  return {static_cast<std::uint32_t>(std::lround(size.width * scale)),
          static_cast<std::uint32_t>(std::lround(size.height * scale))};
}
}  // namespace

// ---- windows ----

HeadlessWindow::HeadlessWindow(HeadlessApp& app, WindowSettings settings)
    : visible(settings.visible),
      focused(settings.visible && settings.focused),
      app_(app),
      settings_(std::move(settings)),
      size_(physical(settings_.inner_size, 1.0)) {}

// The gate in front of the window operations and queries. The call is logged first, so refused
// calls show up in the log too. A dead window returns before take_failure and leaves the planned
// failure for a later call. After fail_next("show", "x"), show() on window "main" logs "show main"
// and returns "x"; the next show() succeeds.
Status HeadlessWindow::check(const char* op) const {
  app_.record(std::string(op) + " " + settings_.label);
  if (!alive_) return unexpected(std::string("window not found"));
  if (auto failure = app_.take_failure(op)) return unexpected(*failure);
  return {};
}

Status HeadlessWindow::show() {
  if (auto st = check("show"); !st) return st;
  visible = true;
  return {};
}
Status HeadlessWindow::hide() {
  if (auto st = check("hide"); !st) return st;
  visible = false;
  // A hidden window gives up focus, and show does not bring it back; that takes focus() or a
  // Focused event.
  focused = false;
  return {};
}
Status HeadlessWindow::minimize() {
  if (auto st = check("minimize"); !st) return st;
  // A window that is not minimizable ignores the request but still reports success.
  if (settings_.minimizable) minimized = true;
  return {};
}
Status HeadlessWindow::unminimize() {
  if (auto st = check("unminimize"); !st) return st;
  minimized = false;
  return {};
}
Status HeadlessWindow::maximize() {
  if (auto st = check("maximize"); !st) return st;
  if (settings_.maximizable) maximized = true;
  return {};
}
Status HeadlessWindow::unmaximize() {
  if (auto st = check("unmaximize"); !st) return st;
  maximized = false;
  return {};
}
Status HeadlessWindow::toggle_maximize() {
  if (auto st = check("toggle_maximize"); !st) return st;
  // Restoring works whatever the settings say: true turns to false. False turns to true only for a
  // maximizable window.
  maximized = !maximized && settings_.maximizable;
  return {};
}
Status HeadlessWindow::focus() {
  if (auto st = check("focus"); !st) return st;
  // Sets the flag without telling the window-event handler; emit_window_event with Focused does
  // both.
  focused = true;
  return {};
}
Status HeadlessWindow::set_activation_token(const std::string& token) {
  if (auto st = check("set_activation_token"); !st) return st;
  activation_token = token;
  return {};
}
Status HeadlessWindow::start_dragging() { return check("start_dragging"); }
Status HeadlessWindow::close() {
  if (auto st = check("close"); !st) return st;
  // Only a request: the handler may prevent it, and the result is success either way. If nobody
  // prevents it, the window is already destroyed when this call returns.
  app_.emit_window_event(settings_.label, WindowEventKind::CloseRequested);
  return {};
}
Status HeadlessWindow::popup_menu(const Menu& menu, LogicalPosition position) {
  if (auto st = check("popup_menu"); !st) return st;
  // Validated before it is stored, so an invalid menu never becomes the latest pop-up that
  // click_menu_item acts on.
  if (auto st = validate_menu(menu); !st) return st;
  app_.menu_popups_.push_back({settings_.label, menu, position});
  return {};
}
Result<PhysicalSize> HeadlessWindow::inner_size() const {
  // Queries pass the same gate as operations, so they are logged and can be made to fail by name.
  if (auto st = check("inner_size"); !st) return unexpected(st.error());
  return size_;
}
Result<double> HeadlessWindow::scale_factor() const {
  if (auto st = check("scale_factor"); !st) return unexpected(st.error());
  return scale_;
}
Result<bool> HeadlessWindow::is_visible() const {
  if (auto st = check("is_visible"); !st) return unexpected(st.error());
  return visible;
}
Result<bool> HeadlessWindow::is_minimized() const {
  if (auto st = check("is_minimized"); !st) return unexpected(st.error());
  return minimized;
}
Result<bool> HeadlessWindow::is_maximized() const {
  if (auto st = check("is_maximized"); !st) return unexpected(st.error());
  return maximized;
}
Result<bool> HeadlessWindow::is_focused() const {
  if (auto st = check("is_focused"); !st) return unexpected(st.error());
  return focused;
}
std::vector<std::shared_ptr<WebView>> HeadlessWindow::webviews() const { return webviews_; }
WindowButtons* HeadlessWindow::standard_buttons() { return buttons(); }
// The pointer leads into the window object itself, so it is valid only as long as that object. The
// lookup is neither logged nor open to a planned failure.
HeadlessWindowButtons* HeadlessWindow::buttons() {
  if (!alive_ || settings_.title_bar != TitleBarStyle::Overlay) return nullptr;
  return &buttons_;
}

// ---- web views ----

HeadlessWebView::HeadlessWebView(HeadlessApp& app, std::string window_label,
                                 WebViewSettings settings)
    : app_(app), window_label_(std::move(window_label)), settings_(std::move(settings)) {
  // Relative addresses name the program's own local pages.
  url_ = settings_.url.find(':') == std::string::npos ? "tavrin://localhost/" + settings_.url
                                                      : settings_.url;
}

// Works like the window's check, with the view's own label and error text. A view dies together
// with its window, in destroy_window.
Status HeadlessWebView::check(const char* op) const {
  app_.record(std::string(op) + " " + settings_.label);
  if (!alive_) return unexpected(std::string("webview not found"));
  if (auto failure = app_.take_failure(op)) return unexpected(*failure);
  return {};
}

Status HeadlessWebView::eval(const std::string& script) {
  if (auto st = check("eval"); !st) return st;
  // The script is only stored for the test to read; nothing runs it.
  evaluated_.push_back(script);
  return {};
}
Status HeadlessWebView::navigate(const std::string& url) {
  if (auto st = check("navigate"); !st) return st;
  // Changes the address directly, asking no navigation hook and reporting no page load;
  // simulate_navigation does both.
  url_ = url;
  return {};
}
Status HeadlessWebView::reload() {
  if (auto st = check("reload"); !st) return st;
  ++reloads_;
  return {};
}
std::optional<std::string> HeadlessWebView::url() const {
  if (!alive_) return std::nullopt;
  return url_;
}
Status HeadlessWebView::set_bounds(const LogicalBounds& bounds) {
  if (auto st = check("set_bounds"); !st) return st;
  settings_.bounds = bounds;
  return {};
}
// Unlike set_bounds, this is not logged and takes no planned failure; only a dead view is refused.
Result<LogicalBounds> HeadlessWebView::bounds() const {
  if (!alive_) return unexpected(std::string("webview not found"));
  return settings_.bounds;
}
Status HeadlessWebView::open_devtools() {
  if (auto st = check("open_devtools"); !st) return st;
  devtools_open_ = true;
  return {};
}
Status HeadlessWebView::close_devtools() {
  if (auto st = check("close_devtools"); !st) return st;
  devtools_open_ = false;
  return {};
}

// The hook decides first: a refusal keeps the old address and reports no load. Without a hook
// every address is accepted. The address is stored before Started because simulate_page_load
// passes on the stored one.
bool HeadlessWebView::simulate_navigation(const std::string& url) {
  if (settings_.on_navigation && !settings_.on_navigation(url)) return false;
  url_ = url;
  simulate_page_load(PageLoadEvent::Started);
  simulate_page_load(PageLoadEvent::Finished);
  return true;
}

NewWindowResponse HeadlessWebView::simulate_new_window(const std::string& url) {
  if (!settings_.on_new_window) return NewWindowResponse::Allow;
  return settings_.on_new_window(url);
}

// The first hook stays, whether it came with the settings or from an earlier call. A second one
// gets false, which is an answer and not an error; errors are kept for a dead view or a planned
// failure.
Result<bool> HeadlessWebView::install_auth_challenge_hook(AuthChallengeHook hook) {
  if (auto st = check("install_auth_challenge_hook"); !st) return unexpected(st.error());
  if (settings_.on_auth_challenge) return false;
  settings_.on_auth_challenge = std::move(hook);
  return true;
}

bool HeadlessWebView::simulate_auth_challenge(const AuthChallenge& challenge,
                                              std::shared_ptr<AuthResponder> responder) {
  if (!settings_.on_auth_challenge) return false;
  return settings_.on_auth_challenge(*this, challenge, std::move(responder));
}

void HeadlessWebView::simulate_page_load(PageLoadEvent event) {
  if (settings_.on_page_load) settings_.on_page_load(*this, event, url_);
}

// ---- tray icons ----

HeadlessTray::HeadlessTray(HeadlessApp& app, TraySettings settings)
    : app_(app), settings_(std::move(settings)), icon_png_(settings_.icon_png) {
  settings_.icon_png = icon_png_;
}

// The operation is named "set_tray_menu" in the log and for fail_next. A planned failure wins over
// an invalid menu, and either one leaves the old menu and the count of menus set unchanged.
Status HeadlessTray::set_menu(const Menu& menu) {
  app_.record("set_tray_menu " + settings_.id);
  if (auto failure = app_.take_failure("set_tray_menu")) return unexpected(*failure);
  if (auto st = validate_menu(menu); !st) return st;
  settings_.menu = menu;
  ++menus_set_;
  return {};
}

// ---- the app ----

HeadlessApp::HeadlessApp(AppConfig config, Handlers handlers, ProcessInfo process, UserPaths paths,
                         std::shared_ptr<Runtime> runtime)
    : App(std::move(config), std::move(process), std::move(paths), std::move(runtime)),
      handlers_(std::move(handlers)),
      main_thread_(std::this_thread::get_id()) {}

// Work still running on the run time may post to this app: let it end first.
HeadlessApp::~HeadlessApp() {
  run_close_hooks();
  // Draining in the destructor's body matters: mutex_ and posted_ still exist here, and late posts
  // need both. Jobs still queued afterwards are dropped without running.
  runtime().drain();
}

// On the main thread the work runs at once and is finished on return, ahead of jobs that other
// threads have already queued. From another thread it waits for the next pump.
void HeadlessApp::post_to_main(std::function<void()> fn) {
  if (is_main_thread()) {
    fn();
    return;
  }
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(fn));
}

// Takes one job at a time until the queue is empty, so jobs that other threads post meanwhile run
// and count as well.
std::size_t HeadlessApp::pump() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return ran;
      job = std::move(posted_.front());
      posted_.pop_front();
    }
    // Runs outside the lock: a job may record calls, take failures or pump again, and each of
    // these locks the same non-recursive mutex.
    job();
    ++ran;
  }
}

// Pumps before it tests, so the condition sees the effects of waiting jobs, and even a zero
// timeout gets one pump and one test. The deadline is looked at only between pumps; a long job can
// overrun it. The short sleep leaves other threads time to post.
bool HeadlessApp::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Result<std::shared_ptr<Window>> HeadlessApp::create_window(const WindowSettings& settings) {
  record("create_window " + settings.label);
  if (auto failure = take_failure("create_window")) return unexpected(*failure);
  // Labels are unique among the windows in the list. destroy_window removes its entry, so a label
  // can be used again afterwards.
  if (window(settings.label)) {
    return unexpected("a window with label `" + settings.label + "` already exists");
  }
  auto w = std::make_shared<HeadlessWindow>(*this, settings);
  windows_.push_back(w);
  return std::shared_ptr<Window>(w);
}

Result<std::shared_ptr<WebView>> HeadlessApp::add_child_webview(Window& window,
                                                                const WebViewSettings& settings) {
  record("add_child_webview " + settings.label);
  if (auto failure = take_failure("add_child_webview")) return unexpected(*failure);
  // Refuses a window of another backend as well as a stale handle to a destroyed one.
  auto* w = dynamic_cast<HeadlessWindow*>(&window);
  if (!w || !w->alive_) return unexpected(std::string("window not found"));
  // View labels are unique across all windows, not just within this one, because lookups by label
  // search them all.
  if (webview(settings.label)) {
    return unexpected("a webview with label `" + settings.label + "` already exists");
  }
  auto view = std::make_shared<HeadlessWebView>(*this, w->label(), settings);
  // Added before the first-paint hook runs, so the hook can already find the view by its label.
  w->webviews_.push_back(view);
  // Nothing is painted here: the first paint is now.
  if (settings.on_first_paint) settings.on_first_paint(*view);
  return std::shared_ptr<WebView>(view);
}

std::shared_ptr<Window> HeadlessApp::window(std::string_view label) const {
  return headless_window(label);
}

std::shared_ptr<HeadlessWindow> HeadlessApp::headless_window(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

std::shared_ptr<WebView> HeadlessApp::webview(std::string_view label) const {
  return headless_webview(label);
}

std::shared_ptr<HeadlessWebView> HeadlessApp::headless_webview(std::string_view label) const {
  for (const auto& w : windows_) {
    for (const auto& v : w->webviews_) {
      // The cast needs no check at run time: add_child_webview, which fills these lists, puts only
      // HeadlessWebView objects in them.
      if (v->label() == label) return std::static_pointer_cast<HeadlessWebView>(v);
    }
  }
  return nullptr;
}

// Returns a snapshot: its pointers keep the window objects in memory, but a window destroyed later
// reports alive() as false.
std::vector<std::shared_ptr<Window>> HeadlessApp::windows() const {
  return {windows_.begin(), windows_.end()};
}

std::vector<std::shared_ptr<WebView>> HeadlessApp::webviews() const {
  std::vector<std::shared_ptr<WebView>> all;
  for (const auto& w : windows_) all.insert(all.end(), w->webviews_.begin(), w->webviews_.end());
  return all;
}

void HeadlessApp::exit(int code) {
  record("exit " + std::to_string(code));
  // Only notes the code; nothing is stopped, and a later call replaces it.
  exit_code_ = code;
}

Status HeadlessApp::send_notification(const Notification& notification) {
  record("send_notification " + notification.title);
  if (auto failure = take_failure("send_notification")) return unexpected(*failure);
  // Locked only now, since record and take_failure above each lock the same mutex themselves.
  std::lock_guard lock(mutex_);
  notifications_.push_back(notification);
  return {};
}

std::vector<Notification> HeadlessApp::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

Status HeadlessApp::set_app_menu(const Menu& menu) {
  record("set_app_menu");
  if (auto failure = take_failure("set_app_menu")) return unexpected(*failure);
  if (auto st = validate_menu(menu); !st) return st;
  app_menu_ = menu;
  return {};
}

// Sets the mark without calling the menu-event handler, unlike a click. The call is not logged and
// takes no planned failure.
Status HeadlessApp::set_app_menu_checked(std::span<const std::string> path, bool checked) {
  MenuItem* item = app_menu_ ? find_menu_item(*app_menu_, path) : nullptr;
  if (!item || item->kind != MenuItem::Kind::Check)
    return unexpected(std::string("no such check item in the application menu"));
  item->checked = checked;
  return {};
}

Result<std::shared_ptr<Tray>> HeadlessApp::create_tray(const TraySettings& settings) {
  record("create_tray " + settings.id);
  if (auto failure = take_failure("create_tray")) return unexpected(*failure);
  // A planned failure comes first, then an invalid menu, then a duplicate id; nothing is stored in
  // any of these cases.
  if (auto st = validate_menu(settings.menu); !st) return unexpected(st.error());
  if (tray(settings.id)) return unexpected("a tray icon `" + settings.id + "` already exists");
  auto created = std::make_shared<HeadlessTray>(*this, settings);
  trays_.push_back(created);
  return std::shared_ptr<Tray>(created);
}

std::shared_ptr<Tray> HeadlessApp::tray(std::string_view id) const { return headless_tray(id); }

std::shared_ptr<HeadlessTray> HeadlessApp::headless_tray(std::string_view id) const {
  for (const auto& t : trays_)
    if (t->id() == id) return t;
  return nullptr;
}

// The mark changes before the handler runs, so a handler that reads the application menu sees the
// new state. The item is not touched after the handler, which may replace the menu the pointer
// leads into. A click counts as done even without a handler.
bool HeadlessApp::click_in(Menu& menu, const std::string& id) {
  MenuItem* item = find_clickable_item(menu, id);
  if (!item || !item->enabled) return false;
  if (item->kind == MenuItem::Kind::Check) item->checked = !item->checked;
  if (handlers_.menu_event) handlers_.menu_event(*this, id);
  return true;
}

bool HeadlessApp::click_menu_item(const std::string& id) {
  // The test for an empty list guards back(). A click does not remove the pop-up, so several
  // clicks can follow each other on the same one.
  return !menu_popups_.empty() && click_in(menu_popups_.back().menu, id);
}

bool HeadlessApp::click_app_menu_item(const std::string& id) {
  return app_menu_ && click_in(*app_menu_, id);
}

bool HeadlessApp::click_tray_item(const std::string& tray_id, const std::string& id) {
  auto t = headless_tray(tray_id);
  return t && click_in(t->menu(), id);
}

void HeadlessApp::emit_window_event(const std::string& label, WindowEventKind kind) {
  // This pointer keeps the window in memory for the whole call. It has to: destroy_window drops
  // the app's own, and label may be the string inside that window, as it is when close() calls.
  auto w = headless_window(label);
  if (!w) return;
  // The flag is set before the handler runs, so is_focused agrees with the event. Other windows
  // keep their flags; a test sends them Unfocused itself.
  if (kind == WindowEventKind::Focused) w->focused = true;
  if (kind == WindowEventKind::Unfocused) w->focused = false;
  WindowEvent event(kind);
  if (handlers_.window_event) handlers_.window_event(*this, *w, event);
  // Decided after the handler, which can prevent the close through the event; without a handler
  // the window goes. If the handler has already destroyed the window, the lookup by label finds
  // nothing and Destroyed is not sent twice.
  if (kind == WindowEventKind::CloseRequested && !event.close_prevented()) destroy_window(label);
}

void HeadlessApp::destroy_window(const std::string& label) {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& w) { return w->label() == label; });
  if (it == windows_.end()) return;
  // Copied before the erase, which would otherwise free a window that nobody else holds while it
  // is still needed below.
  auto w = *it;
  windows_.erase(it);
  // The window is off the list and marked dead, with its views, before the handler hears of it. A
  // handler that looks up the label finds nothing, and operations through an old handle answer
  // "window not found".
  w->alive_ = false;
  for (auto& v : w->webviews_) static_cast<HeadlessWebView&>(*v).alive_ = false;
  WindowEvent destroyed(WindowEventKind::Destroyed);
  if (handlers_.window_event) handlers_.window_event(*this, *w, destroyed);
  // Cleared only after the handler, which can still list the dead views through the window.
  w->webviews_.clear();
}

std::future<InvokeReply> HeadlessApp::invoke(const std::string& webview_label,
                                             const std::string& command, InvokeBody body) {
  // Shared with the responder's callback, so the promise outlives this call when the handler
  // answers later.
  auto promise = std::make_shared<std::promise<InvokeReply>>();
  auto future = promise->get_future();
  auto responder = std::make_shared<InvokeResponder>(
      [promise](InvokeReply reply) { promise->set_value(std::move(reply)); });
  auto view = headless_webview(webview_label);
  if (!view) {
    responder->reject("webview not found");
    return future;
  }
  InvokeCaller caller{view->window_label(), view->label(), view->url().value_or("")};
  // The access check comes before the handler and sees the view's address as it is now. A refusal
  // reaches the caller through the same future as a real reply.
  if (handlers_.access) {
    if (auto refusal = handlers_.access(caller, command)) {
      responder->reject(*refusal);
      return future;
    }
  }
  if (!handlers_.invoke) {
    responder->reject("no command handler");
    return future;
  }
  // The caller's details are moved only here, because the access check above still reads them.
  handlers_.invoke(Invoke{command, std::move(body), std::move(caller), std::move(responder)});
  return future;
}

void HeadlessApp::fail_next(const std::string& operation, const std::string& error) {
  std::lock_guard lock(mutex_);
  // One failure per operation, whatever the label: the first window or view to make the call takes
  // it. Planning "a" and then "b" for "eval" fails the next eval with "b" and lets the one after
  // it pass.
  failures_[operation] = error;
}

std::optional<std::string> HeadlessApp::take_failure(const std::string& operation) {
  // Finding and erasing under one lock means that two threads cannot both take the same failure.
  std::lock_guard lock(mutex_);
  auto it = failures_.find(operation);
  if (it == failures_.end()) return std::nullopt;
  std::string error = std::move(it->second);
  failures_.erase(it);
  return error;
}

void HeadlessApp::record(const std::string& call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(call);
}

// A copy made under the lock, so a test can read it while other threads go on recording.
std::vector<std::string> HeadlessApp::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// ---- launch ----

void register_default_facilities(HeadlessApp& app) {
  app.manage(std::static_pointer_cast<Notifier>(std::make_shared<HeadlessNotifier>()));
  app.manage(std::static_pointer_cast<Clipboard>(std::make_shared<HeadlessClipboard>()));
  app.manage(std::static_pointer_cast<Dialogs>(std::make_shared<HeadlessDialogs>()));
  app.manage(std::static_pointer_cast<Opener>(std::make_shared<HeadlessOpener>()));
  app.manage(
      std::static_pointer_cast<CredentialPrompt>(std::make_shared<HeadlessCredentialPrompt>()));
  app.manage(
      std::static_pointer_cast<CredentialStore>(std::make_shared<HeadlessCredentialStore>()));
}

HeadlessLaunch launch(AppConfig config, Handlers handlers, ProcessInfo process,
                      HeadlessOptions options) {
  HeadlessLaunch result;
  // Without a runtime folder the single-instance step is skipped, and several apps can run side by
  // side.
  if (options.paths.runtime) {
    auto acquired = SingleInstance::acquire_for_user(
        options.paths, {.args = process.args,
                        .cwd = process.working_directory.string(),
                        .activation_token = process.activation_token});
    // This test must come before the next one, where a missing instance counts as a successful
    // hand-over with exit code 0. An error from acquiring matches neither test: the app then
    // starts without an instance and does not listen.
    if (acquired && acquired->unresponsive) {
      result.exit_code = 1;
      result.fatal =
          "[Tavrin Desktop] another instance of the program is running but does not answer";
      return result;
    }
    if (acquired && !acquired->instance) {
      result.exit_code = 0;
      return result;
    }
    if (acquired) result.instance = std::move(acquired->instance);
  }
  if (!options.runtime) options.runtime = std::make_shared<Runtime>(2, 4);
  result.app =
      std::make_unique<HeadlessApp>(std::move(config), std::move(handlers), std::move(process),
                                    std::move(options.paths), options.runtime);
  // The raw pointer stays valid when the result is moved to the caller, since the app itself does
  // not move. HeadlessLaunch declares instance after app, so the instance with its callback is
  // destroyed first.
  HeadlessApp* app = result.app.get();
  if (result.instance && app->handlers().second_instance) {
    result.instance->listen([app](SecondLaunch launch) {
      // Hands the second launch to the run time instead of calling the handler inside the
      // listener's callback. The lambda is mutable so that the captured launch can be moved on.
      app->runtime().spawn([app, launch = std::move(launch)]() mutable {
        app->handlers().second_instance(*app, std::move(launch));
      });
    });
  }
  // The test's hook runs first, then the program's, then the defaults, so facilities registered by
  // either hook are there before the defaults. Setup comes last and finds them all.
  if (options.prepare) options.prepare(*app);
  if (app->handlers().prepare) app->handlers().prepare(*app);
  register_default_facilities(*app);
  if (app->handlers().setup) {
    if (auto st = app->handlers().setup(*app); !st) {
      // The app stays in the result after a failed setup, so callers recognise the failure by the
      // exit code and not by a null app.
      result.exit_code = 101;
      result.fatal = "Failed to setup app: error encountered during setup hook: " + st.error();
    }
  }
  return result;
}

}  // namespace tavrin::platform::headless
