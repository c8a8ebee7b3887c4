// The real program with a few test hooks around it, for end-to-end tests that
// drive it from outside. Everything is steered by the environment:
//   TAVRIN_E2E_REPORT     JSON-lines file the harness appends what it sees to
//   TAVRIN_E2E_HOST       origin of a loopback fixture that stands in for the
//   web application TAVRIN_E2E_RECORD_OPENER  when set, the system opener only
//   records what it was asked to open TAVRIN_E2E_CONTROL    JSON-lines file the
//   harness follows: {"webview": label, "eval": script};
//                         {"windows": true, "tag": t} reports event "windows":
//                         every window's state (full screen too), X id (and the X server's time),
//                         outer size, position and
//                         content origin, every web view's address, and the
//                         screen's size;
//                         {"shot": path, "label": window, "tag": t} saves that
//                         window's content area as a PNG and reports event
//                         "shot";
//                         {"window": "minimize" | "toggle-maximize", "label":
//                         window} minimises (as the window system would) or
//                         toggles maximise of a window (the main window
//                         without a label);
//                         {"activate": text, "tag": t} activates the item of
//                         that text in the pop-up menu shown last (event
//                         "activated");
//                         {"menu": id} delivers a click on the menu item `id`,
//                         as the menu bar and the tray do;
//                         {"layout": tag, "screenshot": path} reports event
//                         "layout": the main window's content area (size and
//                         place on the screen) and outer size, its X id, and
//                         the views' allocations in the content area as GTK
//                         placed them, after saving a screenshot of the content
//                         area if asked
//   TAVRIN_E2E_HIDE_AFTER_READY  when set, closes (hides) the main window once
//   it is ready TAVRIN_E2E_REVEAL_INVOKE_KEY  when set, reports the per-launch
//   invoke key (event "invoke-key", "key"), and the relay's and the link's
//                         ("relay", "link"), so a test can play a frame that learnt them, or look
//                         for them where no page may see them
//   TAVRIN_E2E_SAVE_TARGET  when set, every save panel answers this path at
//   once; open panels fail TAVRIN_E2E_REPORT_COMMANDS  when set, reports every
//   call but "e2e_report" that passed the
//                         access judgement, in the order the program is handed
//                         them and before it serves them (event "command"; an
//                         "e2e_echo" also carries its tag)
//   TAVRIN_E2E_CHANNEL    "internal" runs the program as the internal build
//   (the build's hosts) TAVRIN_E2E_PROXY      URL of an HTTP proxy every page
//   load goes through (loopback excepted), so
//                         a test can stand in for a real host name
//   TAVRIN_E2E_TRUST_CERT, TAVRIN_E2E_TRUST_HOST  a PEM certificate the engine
//   accepts for that
//                         host, in this run only
// Control lines may also say {"webview": label, "navigate": url}, and {"children": label, "tag":
// t}, which reports event "children": the widgets inside that web view.
// {"webview": label, "reveal_line": true} plays a page that got hold of the bridge's element:
// from that view's next document on, a script of the program's own world hands the page the
// relay's element (event "tavrin-e2e-line" on the window, as its relatedTarget) and the tag of
// each reply it dispatches there, without the link key ("tavrin-e2e-tag", as its detail), each
// time the relay dispatches a reply. Reports event "line-revealed".
// TAVRIN_E2E_RECORD_NOTIFICATIONS  when set, notifications are only reported (event
// "notified", with title and body).
// Every dialog the program shows is reported with what it holds (event
// "dialog", see describe_dialog), and again when it is gone (event
// "dialog-gone"). {"dialogs": true, "tag": t} reports them all as they are now
// (event "dialogs"); {"shot": path, "dialog": id, "tag": t} saves a dialog's
// pixels. The main window is reported as event "ready" once the toolbar
// page has loaded, had a reply to a call of its own and painted a frame after
// it. Control lines also take {"quit": true}, the tray's quit. Lines already in
// the control file when the program starts are not run again (a relaunched
// program follows the same file). At start it reports "started" with its pid,
// its arguments as hex and its install marker.
//   TAVRIN_E2E_UPDATE_CONNECT_TO  "host:443:127.0.0.1:port": the updater
//   reaches the update host
//                         at a loopback fixture; with it, TAVRIN_E2E_UPDATE_CA
//                         (the fixture's authority) and
//                         TAVRIN_E2E_UPDATE_PUBKEY (the test key, as the build
//                         setting writes it). Without it the update monitor is
//                         held still and a page's check fails at a closed
//                         loopback port, so no suite reaches the network and
//                         reports stay the same between reads.
// Control lines may also set the update state: {"update_phase": "downloading",
// "version": "..."}. Every finished load of main-content, failed ones included,
// is reported as event "content-load". More control lines: {"update_state":
// {"phase": ..., "version": ..., "notes": ...}} does the same with notes and
// without a default version; both report "update-phase-set". The toolbar
// commands and the context menu are reported once answered (event "served"),
// every menu once it is on screen ("menu-shown") and closed
// ("menu-closed"), and every menu click ("menu"). Any page may call the command
// "e2e_report"; its payload lands in the report as event "ipc". Any page may
// call "e2e_bytes" {"size": n}: it answers n raw bytes, byte i being (i ^ i >>
// 8 ^ i >> 16) & 0xff, so a lost, repeated or shifted chunk shows. Any page may
// call "e2e_echo": it answers its payload back, JSON or bytes. Its tag is the
// JSON payload's "tag", or the bytes up to the first ":".
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "config/build_settings.hpp"
#include "desktop_shell/channel.hpp"
#include "desktop_shell/main_window.hpp"
#include "desktop_shell/menu_events.hpp"
#include "desktop_shell/startup.hpp"
#include "e2e/harness/hex_bytes.hpp"
#include "platform/dialogs.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_dialogs.hpp"
#include "platform/gtk/gtk_webview.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/ipc_calls.hpp"
#include "platform/gtk/window_snapshot.hpp"
#include "platform/notifications.hpp"
#include "platform/opener.hpp"
#include "updates/install_folder.hpp"
#include "updates/install_on_quit.hpp"
#include "updates/update_store.hpp"
#include "updates/updater.hpp"
#include "updates/updates.hpp"

std::uint64_t x11_window_id(GtkWidget* toplevel);    // x11_window_id.cpp
std::uint32_t x11_server_time(GtkWidget* toplevel);  // x11_window_id.cpp

namespace {

using tavrin::platform::App;
namespace shell = tavrin::desktop_shell;

std::mutex report_mutex;

void report(nlohmann::json line) {
  const char* path = std::getenv("TAVRIN_E2E_REPORT");
  if (!path) return;
  std::lock_guard lock(report_mutex);
  std::ofstream(path, std::ios::app) << line.dump() << "\n";
}

nlohmann::json bounds_json(const tavrin::platform::LogicalBounds& b) {
  return {b.position.x, b.position.y, b.size.width, b.size.height};
}

// Asks the toolbar page, once it has loaded, to call native code with what it
// shows, and to say when it has painted: the second animation frame after the
// reply comes once the first is drawn.
constexpr const char* kToolbarProbe = R"JS(
(() => {
  if (window.__e2eReported || document.readyState !== 'complete') return;
  window.__e2eReported = true;
  const ipc = window.__TAVRIN_SHELL_IPC__;
  ipc.invoke('e2e_report', {
    href: location.href,
    title: document.title,
    width: innerWidth,
    height: innerHeight,
  }).then((reply) => ipc.invoke('e2e_report', { echoed: reply }))
    .then(() => requestAnimationFrame(() => requestAnimationFrame(() => ipc.invoke('e2e_painted', {}))));
})();
)JS";

struct Probe {
  App* app;
  bool echoed = false;        // the toolbar's round trip is done; its probe is no longer needed
  bool painted = false;       // the toolbar's page has painted
  bool content_seen = false;  // the content view, made after that paint, exists and is laid out
  bool ready = false;
  std::size_t control_lines = 0;
  GtkWidget* last_menu = nullptr;  // weak: cleared when the menu goes
  int dialogs = 0;
};

// Opens nothing; tells the test what the program wanted opened.
class RecordingOpener final : public tavrin::platform::Opener {
 public:
  tavrin::platform::Status open_url(const std::string& url) override {
    report({{"event", "opened"}, {"url", url}});
    return {};
  }
  tavrin::platform::Status launch(const std::vector<std::string>& argv) override {
    report({{"event", "launched"}, {"argv", argv}});
    return {};
  }
};

// Shows nothing; tells the test every notification the program posted (event "notified").
class RecordingNotifier final : public tavrin::platform::Notifier {
 public:
  tavrin::platform::Status show(const tavrin::platform::Notification& n) override {
    report({{"event", "notified"}, {"title", n.title}, {"body", n.body}});
    return {};
  }
  tavrin::platform::Status set_application(std::string_view) override { return {}; }
  tavrin::platform::Result<tavrin::platform::NotificationAnswer> send_and_wait(
      const tavrin::platform::Notification& n) override {
    (void)show(n);
    return tavrin::platform::NotificationAnswer{};
  }
};

// Save panels that answer at once with one path, as a user typing it would; messages are shown
// for real.
class SaveTargetDialogs final : public tavrin::platform::Dialogs {
 public:
  SaveTargetDialogs(App& app, std::string target) : messages_(app), target_(std::move(target)) {}
  tavrin::platform::Result<std::optional<std::vector<tavrin::platform::ChosenLocation>>> pick_files(
      const tavrin::platform::PickFilesRequest&) override {
    return tavrin::support::unexpected(std::string("no open panels in this run"));
  }
  tavrin::platform::Result<std::optional<tavrin::platform::ChosenLocation>> pick_folder(
      const tavrin::platform::PickFolderRequest&) override {
    return tavrin::support::unexpected(std::string("no open panels in this run"));
  }
  tavrin::platform::Result<std::optional<tavrin::platform::ChosenLocation>> pick_save_target(
      const tavrin::platform::SaveRequest&) override {
    return std::optional(tavrin::platform::ChosenLocation::from_path(target_));
  }
  tavrin::platform::Status show_message(const tavrin::platform::MessageRequest& request) override {
    return messages_.show_message(request);
  }

 private:
  tavrin::platform::gtk::GtkDialogs messages_;
  std::string target_;
};

std::string echo_tag(const tavrin::platform::InvokeBody& body) {
  if (body.kind == tavrin::platform::InvokeBody::Kind::Bytes)
    return body.data.substr(0, std::min<std::size_t>(body.data.find(':'), 64));
  auto payload = nlohmann::json::parse(body.data, nullptr, false);
  return payload.is_object() ? payload.value("tag", "") : "";
}

// Who started: the pid, the arguments exactly, and the marker of the folder it
// runs from.
void report_started(App& app) {
  nlohmann::json args = nlohmann::json::array();
  for (const auto& a : app.process().args) args.push_back(tavrin::e2e::hex_bytes(a));
  std::string marker;
  if (app.process().executable) {
    if (auto root = tavrin::updates::install_root_of(*app.process().executable)) {
      std::ifstream in(*root / tavrin::updates::kInstallMarkerName);
      marker.assign(std::istreambuf_iterator<char>(in), {});
    }
  }
  report(
      {{"event", "started"}, {"pid", app.process().pid}, {"args_hex", args}, {"marker", marker}});
}

std::size_t lines_in(const char* path) {
  if (!path) return 0;
  std::ifstream in(path);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i ^ (i >> 8) ^ (i >> 16)) & 0xff);
  return bytes;
}

// A popped-up menu as it landed on the screen: its corner relative to the
// window's content area and each item's box in root coordinates, for a pointer
// to click. Measured at its first paint, once it is laid out.
struct ShownMenu {
  std::string window;
  nlohmann::json items;
  tavrin::platform::LogicalPosition position;
  gint content_x = 0;  // the content area's corner on the screen
  gint content_y = 0;
  gulong handler = 0;
};

gboolean report_menu_painted(GtkWidget* popup, cairo_t*, gpointer data) {
  auto* shown = static_cast<ShownMenu*>(data);
  gint menu_x = 0;
  gint menu_y = 0;
  if (GdkWindow* native = gtk_widget_get_window(popup))
    gdk_window_get_origin(native, &menu_x, &menu_y);
  nlohmann::json rects = nlohmann::json::array();
  GtkWidget* menu = gtk_bin_get_child(GTK_BIN(popup));
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child; child = child->next) {
    GtkAllocation box;
    gtk_widget_get_allocation(GTK_WIDGET(child->data), &box);
    gint x = 0;
    gint y = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(child->data), popup, 0, 0, &x, &y);
    rects.push_back({menu_x + x, menu_y + y, box.width, box.height});
  }
  g_list_free(children);
  report({{"event", "menu-shown"},
          {"window", shown->window},
          {"position", {shown->position.x, shown->position.y}},
          {"items", shown->items},
          {"origin", {menu_x - shown->content_x, menu_y - shown->content_y}},
          {"rects", rects}});
  g_signal_handler_disconnect(popup, shown->handler);
  return FALSE;
}

void report_menu_shown(tavrin::platform::gtk::GtkShellWindow& window, GtkMenu* menu,
                       const tavrin::platform::Menu& model,
                       tavrin::platform::LogicalPosition position) {
  auto shown = std::make_unique<ShownMenu>();
  shown->window = window.label();
  shown->position = position;
  shown->items = nlohmann::json::array();
  for (const auto& item : model.items)
    shown->items.push_back({{"id", item.id}, {"text", item.text}, {"enabled", item.enabled}});
  GtkAllocation area;
  gtk_widget_get_allocation(window.container(), &area);
  if (GdkWindow* native = gtk_widget_get_window(window.container()))
    gdk_window_get_origin(native, &shown->content_x, &shown->content_y);
  shown->content_x += area.x;
  shown->content_y += area.y;
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer) {
                     report({{"event", "menu-closed"}});
                   }),
                   nullptr);
  GtkWidget* popup = gtk_widget_get_toplevel(GTK_WIDGET(menu));
  ShownMenu* record = shown.get();
  record->handler = g_signal_connect_data(
      popup, "draw", G_CALLBACK(report_menu_painted), shown.release(),
      +[](gpointer data, GClosure*) { std::unique_ptr<ShownMenu>(static_cast<ShownMenu*>(data)); },
      G_CONNECT_AFTER);
}

// Stores and pushes a state of the given phase, version and notes, as an update flow would.
void set_update_state(App& app, const nlohmann::json& wanted) {
  namespace up = tavrin::updates;
  const std::string name = wanted.value("phase", "");
  for (int i = 0; i <= static_cast<int>(up::DesktopUpdatePhase::Error); ++i) {
    const auto phase = static_cast<up::DesktopUpdatePhase>(i);
    if (name != up::phase_text(phase)) continue;
    up::DesktopUpdateMetadata metadata;
    if (wanted.contains("notes")) metadata.notes = wanted["notes"].get<std::string>();
    std::optional<std::string> version;
    if (wanted.contains("version")) version = wanted["version"].get<std::string>();
    up::replace_desktop_update_state(app,
                                     up::desktop_update_state_with_metadata(
                                         phase, version, 0, std::nullopt, std::nullopt, metadata),
                                     true);
    report({{"event", "update-phase-set"}, {"phase", name}});
  }
}

// What a page asked of the program: the command, its caller and its JSON
// payload (raw bytes only by their size, an echo only by its tag).
void report_command(const tavrin::platform::Invoke& call) {
  nlohmann::json line{{"event", "command"},
                      {"command", call.command},
                      {"window", call.caller.window_label},
                      {"webview", call.caller.webview_label},
                      {"url", call.caller.url}};
  if (call.command == "e2e_echo")
    line["tag"] = echo_tag(call.body);  // echoes may be megabytes of padding
  else if (call.body.kind == tavrin::platform::InvokeBody::Kind::Json)
    line["payload"] = nlohmann::json::parse(call.body.data, nullptr, false);
  else
    line["bytes"] = call.body.data.size();
  report(std::move(line));
}

tavrin::platform::gtk::GtkShellWindow* native_window(tavrin::platform::Window& window) {
  auto* native = dynamic_cast<tavrin::platform::gtk::GtkShellWindow*>(&window);
  return native && native->alive() ? native : nullptr;
}

void report_windows(App& app, const nlohmann::json& tag) {
  nlohmann::json windows = nlohmann::json::array();
  for (const auto& window : app.windows()) {
    nlohmann::json entry{{"label", window->label()},
                         {"visible", window->is_visible().value_or(false)},
                         {"minimized", window->is_minimized().value_or(false)},
                         {"maximized", window->is_maximized().value_or(false)},
                         {"focused", window->is_focused().value_or(false)}};
    if (auto size = window->inner_size()) entry["inner"] = {size->width, size->height};
    if (auto* native = native_window(*window)) {
      GtkWidget* toplevel = GTK_WIDGET(native->native());
      gint x = 0;
      gint y = 0;
      gtk_window_get_position(native->native(), &x, &y);
      entry["position"] = {x, y};
      entry["xid"] = x11_window_id(toplevel);
      entry["x11_time"] = x11_server_time(toplevel);
      if (GdkWindow* gdk = gtk_widget_get_window(toplevel)) {
        entry["outer"] = {gdk_window_get_width(gdk), gdk_window_get_height(gdk)};
        entry["fullscreen"] = (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
      }
      gint cx = 0;
      gint cy = 0;
      if (native->container() &&
          gtk_widget_translate_coordinates(native->container(), toplevel, 0, 0, &cx, &cy))
        entry["content_origin"] = {cx, cy};
    }
    windows.push_back(std::move(entry));
  }
  nlohmann::json webviews = nlohmann::json::array();
  for (const auto& view : app.webviews())
    webviews.push_back({{"label", view->label()},
                        {"window", view->window_label()},
                        {"url", view->url().value_or("")}});
  GdkRectangle screen{};
  if (GdkMonitor* monitor = gdk_display_get_monitor(gdk_display_get_default(), 0))
    gdk_monitor_get_geometry(monitor, &screen);
  report({{"event", "windows"},
          {"tag", tag},
          {"windows", windows},
          {"webviews", webviews},
          {"screen", {screen.width, screen.height}}});
}

// Activates the item labelled `text` of `menu` or of its submenus, as a click
// does.
bool activate_menu_item(GtkWidget* menu, const std::string& text) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  bool done = false;
  for (GList* l = children; l && !done; l = l->next) {
    if (!GTK_IS_MENU_ITEM(l->data)) continue;
    auto* item = GTK_MENU_ITEM(l->data);
    const char* label = gtk_menu_item_get_label(item);
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(item)) {
      done = activate_menu_item(submenu, text);
    } else if (label && text == label) {
      gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), GTK_WIDGET(item), TRUE);
      done = true;
    }
  }
  g_list_free(children);
  return done;
}

// What GTK made of the main window's layout, and optionally what the display
// shows of it. Sizes and places are the content area's: a client-side
// decoration's frame lies around it.
void report_layout(App& app, const nlohmann::json& tag, const std::string& screenshot) {
  namespace gtk = tavrin::platform::gtk;
  nlohmann::json line{{"event", "layout"}, {"tag", tag}};
  auto window = app.window(shell::kMainWindowLabel);
  auto* native = dynamic_cast<gtk::GtkShellWindow*>(window.get());
  GtkAllocation area{};
  if (native && native->alive()) {
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(native->native()))) {
      line["outer"] = {gdk_window_get_width(gdk), gdk_window_get_height(gdk)};
      line["xid"] = x11_window_id(GTK_WIDGET(native->native()));
    }
    if (native->container()) {
      gtk_widget_get_allocation(native->container(), &area);
      line["size"] = {area.width, area.height};
      gint x = 0;
      gint y = 0;
      if (GdkWindow* gdk = gtk_widget_get_window(native->container()))
        gdk_window_get_origin(gdk, &x, &y);
      line["origin"] = {x + area.x, y + area.y};
    }
    line["maximized"] = window->is_maximized().value_or(false);
  }
  for (const char* label : {shell::kMainToolbarLabel, shell::kMainContentLabel}) {
    auto* view = dynamic_cast<gtk::GtkWebView*>(app.webview(label).get());
    if (!view || !view->alive()) continue;
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view->native()), &a);
    line[label] = {a.x - area.x, a.y - area.y, a.width, a.height};
  }
  if (!screenshot.empty() && window && tavrin::platform::gtk::save_window_png(*window, screenshot))
    line["screenshot"] = screenshot;
  report(line);
}

void report_window(App& app);

void watch_content_loads(tavrin::platform::gtk::GtkWebView& content) {
  g_signal_connect(content.native(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     const char* uri = webkit_web_view_get_uri(view);
                     report({{"event", "content-load"}, {"uri", uri ? uri : ""}});
                   }),
                   nullptr);
}

// "ready" once the toolbar has painted and the content view is there, laid out
// in the window.
void report_ready_once(Probe& probe) {
  if (probe.ready || !probe.painted || !probe.content_seen) return;
  probe.ready = true;
  auto* content = dynamic_cast<tavrin::platform::gtk::GtkWebView*>(
      probe.app->webview(shell::kMainContentLabel).get());
  if (content && content->native() &&
      gtk_widget_get_allocated_width(GTK_WIDGET(content->native())) <= 1) {
    // Just made: its allocation comes with the window's next layout.
    g_signal_connect_data(content->native(), "size-allocate",
                          G_CALLBACK(+[](GtkWidget* widget, GdkRectangle*, gpointer data) {
                            g_signal_handlers_disconnect_by_data(widget, data);
                            report_window(*static_cast<Probe*>(data)->app);
                          }),
                          &probe, nullptr, static_cast<GConnectFlags>(0));
    return;
  }
  report_window(*probe.app);
}

// What the engine has put inside a web view besides the page: its own sign-in prompt, for one.
void report_children(App& app, const nlohmann::json& command) {
  nlohmann::json widgets = nlohmann::json::array();
  auto* view = dynamic_cast<tavrin::platform::gtk::GtkWebView*>(
      app.webview(command.value("children", "")).get());
  if (view && view->native())
    gtk_container_forall(
        GTK_CONTAINER(view->native()),
        +[](GtkWidget* child, gpointer data) {
          static_cast<nlohmann::json*>(data)->push_back(
              {{"type", G_OBJECT_TYPE_NAME(child)},
               {"visible", gtk_widget_get_visible(child) != 0}});
        },
        &widgets);
  report({{"event", "children"}, {"tag", command.value("tag", 0)}, {"widgets", widgets}});
}

void report_dialogs(const nlohmann::json& tag);
bool save_dialog_png(int id, const std::string& file);

// The script of the program's own world that hands the page the relay's element; it wraps the
// world's dispatchEvent, which the relay uses as it replies.
constexpr const char* kRevealLine = R"JS(
(() => {
  if (window.top !== window || window.__e2eRevealLine) return;
  window.__e2eRevealLine = true;
  const secret = '@LINK_KEY@';
  const dispatch = EventTarget.prototype.dispatchEvent;
  EventTarget.prototype.dispatchEvent = function (event) {
    if (event.type === 'tavrin-ipc-reply' && this instanceof Element) {
      const detail = event.detail;
      const text = typeof detail === 'string' ? detail : detail[0];
      const tag = text.split('\n')[0].split(secret).join('');
      dispatch.call(window, new FocusEvent('tavrin-e2e-line', {relatedTarget: this}));
      dispatch.call(window, new CustomEvent('tavrin-e2e-tag', {detail: tag}));
    }
    return dispatch.call(this, event);
  };
})();
)JS";

bool reveal_line(App& app, const std::string& label) {
  auto* gtk = dynamic_cast<tavrin::platform::gtk::GtkApp*>(&app);
  auto* view = dynamic_cast<tavrin::platform::gtk::GtkWebView*>(app.webview(label).get());
  if (!gtk || !view || !view->native()) return false;
  std::string source = kRevealLine;
  const std::string marker = "@LINK_KEY@";
  source.replace(source.find(marker), marker.size(), gtk->link_key());
  WebKitUserScript* script =
      webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                       tavrin::platform::gtk::kIpcWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view->native()),
                                         script);
  webkit_user_script_unref(script);
  return true;
}

// Runs the control file's new lines.
void follow_control(Probe& probe) {
  const char* path = std::getenv("TAVRIN_E2E_CONTROL");
  if (!path) return;
  std::ifstream in(path);
  std::string line;
  std::size_t n = 0;
  while (std::getline(in, line)) {
    if (n++ < probe.control_lines) continue;
    auto command = nlohmann::json::parse(line, nullptr, false);
    if (!command.is_object()) continue;
    if (command.contains("navigate")) {
      auto view = probe.app->webview(command.value("webview", shell::kMainContentLabel));
      auto st = view ? view->navigate(command.value("navigate", ""))
                     : tavrin::platform::Status(
                           tavrin::support::unexpected(std::string("no such webview")));
      report({{"event", "navigated"}, {"ok", static_cast<bool>(st)}});
    }
    if (command.contains("update_phase")) {
      set_update_state(*probe.app, {{"phase", command["update_phase"]},
                                    {"version", command.value("version", "0.0.0")}});
    }
    if (command.contains("eval")) {
      auto view = probe.app->webview(command.value("webview", shell::kMainContentLabel));
      auto st = view ? view->eval(command.value("eval", ""))
                     : tavrin::platform::Status(
                           tavrin::support::unexpected(std::string("no such webview")));
      report({{"event", "evaluated"}, {"ok", static_cast<bool>(st)}});
    }
    if (command.contains("update_state")) set_update_state(*probe.app, command["update_state"]);
    if (command.value("reveal_line", false)) {
      const bool ok =
          reveal_line(*probe.app, command.value("webview", std::string(shell::kMainContentLabel)));
      report({{"event", "line-revealed"}, {"ok", ok}, {"tag", command.value("tag", 0)}});
    }
    if (command.value("quit", false)) tavrin::updates::quit_desktop_app(*probe.app);
    if (command.contains("windows")) report_windows(*probe.app, command.value("tag", 0));
    if (command.contains("shot")) {
      auto window = probe.app->window(command.value("label", shell::kMainWindowLabel));
      const std::string file = command.value("shot", "");
      const bool saved =
          command.contains("dialog")
              ? save_dialog_png(command.value("dialog", 0), file)
              : window && static_cast<bool>(tavrin::platform::gtk::save_window_png(*window, file));
      report({{"event", "shot"}, {"tag", command.value("tag", 0)}, {"ok", saved}, {"file", file}});
    }
    if (command.contains("window")) {
      const std::string action = command.value("window", "");
      if (auto window = probe.app->window(command.value("label", shell::kMainWindowLabel))) {
        // As the window system does it, whatever the window's own settings.
        auto* native = native_window(*window);
        if (action == "minimize" && native) gtk_window_iconify(native->native());
        if (action == "toggle-maximize") (void)window->toggle_maximize();
      }
    }
    if (command.contains("activate")) {
      const bool done =
          probe.last_menu && activate_menu_item(probe.last_menu, command.value("activate", ""));
      report({{"event", "activated"}, {"tag", command.value("tag", 0)}, {"ok", done}});
    }
    if (command.contains("menu")) shell::handle_menu_event(*probe.app, command.value("menu", ""));
    if (command.contains("layout"))
      report_layout(*probe.app, command["layout"], command.value("screenshot", ""));
    if (command.contains("children")) report_children(*probe.app, command);
    if (command.contains("dialogs")) report_dialogs(command.value("tag", 0));
  }
  probe.control_lines = n;
}

// The texts, fields, check boxes and buttons of a dialog, in widget order;
// buttons and check boxes with their centre in screen coordinates, so a test
// can click them as a user would.
void describe_widget(GtkWidget* widget, nlohmann::json& out) {
  auto centre = [](GtkWidget* w) {
    int x = 0, y = 0, ox = 0, oy = 0;
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    gtk_widget_translate_coordinates(w, gtk_widget_get_toplevel(w), a.width / 2, a.height / 2, &x,
                                     &y);
    if (GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(w)))
      gdk_window_get_origin(window, &ox, &oy);
    return nlohmann::json{ox + x, oy + y};
  };
  if (!gtk_widget_get_visible(widget)) return;
  if (GTK_IS_CHECK_BUTTON(widget)) {
    out["checks"].push_back(
        {{"label", gtk_button_get_label(GTK_BUTTON(widget))},
         {"active", gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)) != 0},
         {"at", centre(widget)}});
    return;
  }
  if (GTK_IS_BUTTON(widget)) {
    const char* label = gtk_button_get_label(GTK_BUTTON(widget));
    out["buttons"].push_back({{"label", label ? label : ""},
                              {"default", gtk_widget_has_default(widget) != 0},
                              {"at", centre(widget)}});
    return;
  }
  if (GTK_IS_ENTRY(widget)) {
    const char* placeholder = gtk_entry_get_placeholder_text(GTK_ENTRY(widget));
    out["entries"].push_back(
        {{"placeholder", placeholder ? placeholder : ""},
         {"text", gtk_entry_get_text(GTK_ENTRY(widget))},
         {"visible", gtk_entry_get_visibility(GTK_ENTRY(widget)) != 0},
         {"focus", gtk_window_get_focus(GTK_WINDOW(gtk_widget_get_toplevel(widget))) == widget}});
    return;
  }
  if (GTK_IS_LABEL(widget)) {
    out["texts"].push_back(gtk_label_get_text(GTK_LABEL(widget)));
    return;
  }
  if (GTK_IS_IMAGE(widget)) {
    GtkRequisition natural{};
    gtk_widget_get_preferred_size(widget, nullptr, &natural);
    out["images"].push_back({{"at", centre(widget)}, {"size", {natural.width, natural.height}}});
    return;
  }
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* it = children; it; it = it->next) describe_widget(GTK_WIDGET(it->data), out);
    g_list_free(children);
  }
}

// The dialog with the harness's id `id`, or null.
GtkWidget* dialog_with_id(int id) {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it && !found; it = it->next)
    if (GTK_IS_DIALOG(it->data) &&
        GPOINTER_TO_INT(g_object_get_data(G_OBJECT(it->data), "e2e-reported")) == id)
      found = GTK_WIDGET(it->data);
  g_list_free(toplevels);
  return found;
}

// What a dialog holds, and where it is: its frame (the window manager's decoration included) and
// the origin of its own window in screen coordinates, and its scale factor.
nlohmann::json describe_dialog(GtkWidget* window, int id) {
  const char* title = gtk_window_get_title(GTK_WINDOW(window));
  nlohmann::json line{{"event", "dialog"},
                      {"id", id},
                      {"title", title ? title : ""},
                      {"modal", gtk_window_get_modal(GTK_WINDOW(window)) != 0},
                      {"texts", nlohmann::json::array()},
                      {"entries", nlohmann::json::array()},
                      {"checks", nlohmann::json::array()},
                      {"buttons", nlohmann::json::array()}};
  if (GdkWindow* gdk = gtk_widget_get_window(window)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    line["frame"] = {frame.x, frame.y, frame.width, frame.height};
    gint x = 0;
    gint y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    line["origin"] = {x, y};
    line["scale"] = gdk_window_get_scale_factor(gdk);
  }
  describe_widget(window, line);
  return line;
}

// Reports each dialog once it is mapped, and once it is gone.
void watch_dialogs(Probe& probe) {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next) {
    GtkWidget* window = GTK_WIDGET(it->data);
    if (!GTK_IS_DIALOG(window) || !gtk_widget_get_mapped(window)) continue;
    if (g_object_get_data(G_OBJECT(window), "e2e-reported")) continue;
    const int id = ++probe.dialogs;
    g_object_set_data(G_OBJECT(window), "e2e-reported", GINT_TO_POINTER(id));
    report(describe_dialog(window, id));
    g_object_weak_ref(
        G_OBJECT(window),
        +[](gpointer data, GObject*) {
          report({{"event", "dialog-gone"}, {"id", GPOINTER_TO_INT(data)}});
        },
        GINT_TO_POINTER(id));
  }
  g_list_free(toplevels);
}

// Every reported dialog still on screen as it is now, the window manager having placed it (event
// "dialogs").
void report_dialogs(const nlohmann::json& tag) {
  nlohmann::json dialogs = nlohmann::json::array();
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next) {
    GtkWidget* window = GTK_WIDGET(it->data);
    const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), "e2e-reported"));
    if (GTK_IS_DIALOG(window) && id > 0 && gtk_widget_get_mapped(window))
      dialogs.push_back(describe_dialog(window, id));
  }
  g_list_free(toplevels);
  report({{"event", "dialogs"}, {"tag", tag}, {"dialogs", dialogs}});
}

// Saves the pixels of the reported dialog `id` as the display shows them, in device pixels.
bool save_dialog_png(int id, const std::string& file) {
  GtkWidget* dialog = dialog_with_id(id);
  GdkWindow* gdk = dialog ? gtk_widget_get_window(dialog) : nullptr;
  if (!gdk || !gtk_widget_get_mapped(dialog)) return false;
  GdkPixbuf* pixbuf =
      gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
  if (!pixbuf) return false;
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return saved;
}

// Sends the engine's loads through the test's proxy and trusts the test's
// certificate.
void apply_network_hooks(App& app) {
  auto* gtk = dynamic_cast<tavrin::platform::gtk::GtkApp*>(&app);
  if (!gtk) return;
  if (const char* proxy = std::getenv("TAVRIN_E2E_PROXY")) {
    const char* ignore[] = {"localhost", "127.0.0.1", "::1", nullptr};
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy, ignore);
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(gtk->web_context()),
        WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
  }
  const char* cert = std::getenv("TAVRIN_E2E_TRUST_CERT");
  const char* host = std::getenv("TAVRIN_E2E_TRUST_HOST");
  if (cert && host) {
    GError* error = nullptr;
    if (GTlsCertificate* certificate = g_tls_certificate_new_from_file(cert, &error)) {
      webkit_web_context_allow_tls_certificate_for_host(gtk->web_context(), certificate, host);
      g_object_unref(certificate);
    } else {
      report({{"event", "harness-error"}, {"error", error ? error->message : "certificate"}});
      g_clear_error(&error);
    }
  }
}

void report_window(App& app) {
  auto window = app.window(shell::kMainWindowLabel);
  if (!window) return;
  nlohmann::json line{{"event", "ready"}};
  if (auto size = window->inner_size()) line["inner"] = {size->width, size->height};
  if (auto scale = window->scale_factor()) line["scale"] = *scale;
  if (auto v = app.webview(shell::kMainToolbarLabel)) line["toolbar"] = bounds_json(*v->bounds());
  if (auto v = app.webview(shell::kMainContentLabel)) {
    line["content"] = bounds_json(*v->bounds());
    line["content_url"] = v->url().value_or("");
  }
  report(line);
  if (std::getenv("TAVRIN_E2E_HIDE_AFTER_READY")) {
    (void)window->close();  // the program hides its main window instead of closing it
    report({{"event", "hidden"}, {"visible", window->is_visible().value_or(true)}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* channel = std::getenv("TAVRIN_E2E_CHANNEL")) {
    auto settings = shell::HostSettings::from_build();
    settings.channel = channel;
    shell::override_host_settings_for_tests(settings);
  }
  if (const char* host = std::getenv("TAVRIN_E2E_HOST")) shell::pin_configured_host_for_tests(host);
  auto context =
      shell::build_context_on_startup_thread(tavrin::app_manifest::FrontendAssets::built_in());
  shell::Program program = shell::make_program(std::move(context));
  auto probe = std::make_shared<Probe>();

  auto product_invoke = program.handlers.invoke;
  const bool report_commands = std::getenv("TAVRIN_E2E_REPORT_COMMANDS") != nullptr;
  program.handlers.invoke = [product_invoke, probe,
                             report_commands](tavrin::platform::Invoke call) {
    if (call.command == "e2e_painted") {
      call.responder->resolve_json("null");
      if (call.caller.webview_label == shell::kMainToolbarLabel) {
        probe->painted = true;
        report_ready_once(*probe);
      }
      return;
    }
    if (report_commands && call.command != "e2e_report") report_command(call);
    if (call.command == "e2e_echo") {
      call.responder->reply(call.body.kind == tavrin::platform::InvokeBody::Kind::Bytes
                                ? tavrin::platform::InvokeReply::bytes(std::move(call.body.data))
                                : tavrin::platform::InvokeReply::json(std::move(call.body.data)));
      return;
    }
    if (call.command == "desktop_toolbar_action" || call.command == "show_desktop_context_menu") {
      auto payload = nlohmann::json::parse(call.body.data, nullptr, false);
      auto answer = call.responder;
      call.responder = std::make_shared<tavrin::platform::InvokeResponder>(
          [answer, command = call.command, payload](tavrin::platform::InvokeReply reply) {
            report({{"event", "served"},
                    {"command", command},
                    {"payload", payload},
                    {"error", reply.kind == tavrin::platform::InvokeReply::Kind::Error},
                    {"reply", reply.data}});
            answer->reply(std::move(reply));
          });
    }
    if (call.command == "e2e_bytes") {
      auto payload = nlohmann::json::parse(call.body.data, nullptr, false);
      call.responder->resolve_bytes(pattern_bytes(payload.value("size", std::size_t{0})));
      return;
    }
    if (call.command != "e2e_report") {
      if (product_invoke) return product_invoke(std::move(call));
      call.responder->reject("Command " + call.command + " not found");
      return;
    }
    auto payload = nlohmann::json::parse(call.body.data, nullptr, false);
    report({{"event", "ipc"},
            {"window", call.caller.window_label},
            {"webview", call.caller.webview_label},
            {"url", call.caller.url},
            {"payload", payload}});
    call.responder->resolve_json(R"({"pong":true})");
    if (payload.contains("echoed")) probe->echoed = true;
  };

  auto product_access = program.handlers.access;
  program.handlers.access = [product_access](
                                const tavrin::platform::InvokeCaller& caller,
                                const std::string& command) -> std::optional<std::string> {
    if (command == "e2e_report" || command == "e2e_bytes" || command == "e2e_echo" ||
        command == "e2e_painted")
      return std::nullopt;
    return product_access ? product_access(caller, command) : std::nullopt;
  };

  program.handlers.prepare = [](App& app) {
    if (const char* target = std::getenv("TAVRIN_E2E_SAVE_TARGET")) {
      app.manage(std::static_pointer_cast<tavrin::platform::Dialogs>(
          std::make_shared<SaveTargetDialogs>(app, target)));
    }
    if (const char* connect_to = std::getenv("TAVRIN_E2E_UPDATE_CONNECT_TO")) {
      auto overrides = std::make_shared<tavrin::updates::UpdaterTestOverrides>();
      overrides->transport.connect_to = {connect_to};
      if (const char* ca = std::getenv("TAVRIN_E2E_UPDATE_CA")) overrides->transport.ca_file = ca;
      if (const char* key = std::getenv("TAVRIN_E2E_UPDATE_PUBKEY")) overrides->public_key = key;
      app.manage(std::move(overrides));
    } else {
      // Checks a page asks for end at a closed loopback port, without a name
      // lookup; and, as the first registration wins, the program's monitor
      // thread finds no nudge channel of its own and ends at once.
      auto overrides = std::make_shared<tavrin::updates::UpdaterTestOverrides>();
      overrides->transport.connect_to = {"::127.0.0.1:1"};
      app.manage(std::move(overrides));
      auto [sender, receiver] = tavrin::platform::bounded_channel<int>(1);
      app.manage(std::make_shared<tavrin::updates::DesktopUpdateMonitor>(
          tavrin::updates::DesktopUpdateMonitor{std::move(sender)}));
    }
    if (std::getenv("TAVRIN_E2E_RECORD_NOTIFICATIONS")) {
      app.manage(std::static_pointer_cast<tavrin::platform::Notifier>(
          std::make_shared<RecordingNotifier>()));
    }
    if (std::getenv("TAVRIN_E2E_RECORD_OPENER")) {
      app.manage(
          std::static_pointer_cast<tavrin::platform::Opener>(std::make_shared<RecordingOpener>()));
    }
  };

  auto product_menu_event = program.handlers.menu_event;
  program.handlers.menu_event = [product_menu_event](App& app, const std::string& id) {
    report({{"event", "menu"}, {"id", id}});
    if (product_menu_event) product_menu_event(app, id);
  };

  auto product_setup = program.handlers.setup;
  program.handlers.setup = [product_setup, probe](App& app) {
    probe->app = &app;
    if (auto* gtk = dynamic_cast<tavrin::platform::gtk::GtkApp*>(&app))
      gtk->set_menu_shown_observer([probe](tavrin::platform::gtk::GtkShellWindow& window,
                                           GtkMenu* menu, const tavrin::platform::Menu& model,
                                           tavrin::platform::LogicalPosition position) {
        if (probe->last_menu)
          g_object_remove_weak_pointer(G_OBJECT(probe->last_menu),
                                       reinterpret_cast<gpointer*>(&probe->last_menu));
        probe->last_menu = GTK_WIDGET(menu);
        g_object_add_weak_pointer(G_OBJECT(menu), reinterpret_cast<gpointer*>(&probe->last_menu));
        report_menu_shown(window, menu, model, position);
      });
    probe->control_lines = lines_in(std::getenv("TAVRIN_E2E_CONTROL"));
    report_started(app);
    if (std::getenv("TAVRIN_E2E_REVEAL_INVOKE_KEY")) {
      if (auto* gtk = dynamic_cast<tavrin::platform::gtk::GtkApp*>(&app))
        report({{"event", "invoke-key"},
                {"key", gtk->invoke_key()},
                {"relay", gtk->relay_key()},
                {"link", gtk->link_key()}});
    }
    apply_network_hooks(app);
    auto result = product_setup(app);
    report({{"event", "setup"}, {"ok", static_cast<bool>(result)}});
    // The content view comes once the toolbar has painted: watched for closely
    // enough that its first load, which takes many turns of the main loop, is
    // seen.
    g_timeout_add(
        2,
        +[](gpointer data) -> gboolean {
          auto* p = static_cast<Probe*>(data);
          auto* content = dynamic_cast<tavrin::platform::gtk::GtkWebView*>(
              p->app->webview(shell::kMainContentLabel).get());
          if (!content) return G_SOURCE_CONTINUE;
          watch_content_loads(*content);
          p->content_seen = true;
          report_ready_once(*p);
          return G_SOURCE_REMOVE;
        },
        probe.get());
    g_timeout_add(
        200,
        +[](gpointer data) -> gboolean {
          auto* p = static_cast<Probe*>(data);
          follow_control(*p);
          watch_dialogs(*p);
          if (p->echoed) return G_SOURCE_CONTINUE;
          if (auto toolbar = p->app->webview(shell::kMainToolbarLabel))
            (void)toolbar->eval(kToolbarProbe);
          return G_SOURCE_CONTINUE;
        },
        probe.get());
    return result;
  };

  auto product_second = program.handlers.second_instance;
  program.handlers.second_instance = [product_second](App& app,
                                                      tavrin::platform::SecondLaunch launch) {
    report({{"event", "second-instance"},
            {"args", launch.args},
            {"activation_token", launch.activation_token}});
    product_second(app, std::move(launch));
    app.post_to_main([&app] {
      auto window = app.window(shell::kMainWindowLabel);
      report({{"event", "after-second"},
              {"visible", window && window->is_visible().value_or(false)},
              {"windows", app.windows().size()}});
    });
  };

  tavrin::platform::gtk::GtkBackend backend;
  return backend.run(std::move(program.config), std::move(program.handlers),
                     tavrin::platform::ProcessInfo::current(argc, argv));
}
