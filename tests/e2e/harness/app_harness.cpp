// The real program with a few test hooks around it, for end-to-end tests that drive it from
// outside. Everything is steered by the environment:
//   TAVRIN_E2E_REPORT     JSON-lines file the harness appends what it sees to
//   TAVRIN_E2E_ARTIFACTS  folder for the main window's screenshot
//   TAVRIN_E2E_HOST       origin of a loopback fixture that stands in for the web application
//   TAVRIN_E2E_RECORD_OPENER  when set, the system opener only records what it was asked to open
//   TAVRIN_E2E_CONTROL    JSON-lines file the harness follows: {"webview": label, "eval": script},
//                         {"window": "toggle-maximize"}, or {"layout": tag, "screenshot": path}
//                         (reports event "layout": the window's size and X id, and the views'
//                         allocations as GTK placed them, after saving a screenshot if asked)
//   TAVRIN_E2E_HIDE_AFTER_READY  when set, closes (hides) the main window once it is ready
//   TAVRIN_E2E_REVEAL_INVOKE_KEY  when set, reports the per-launch invoke key (event "invoke-key"),
//                         so a test can play a frame that learnt it
// Control lines also take {"quit": true}, the tray's quit. Lines already in the control file when
// the program starts are not run again (a relaunched program follows the same file).
// At start it reports "started" with its pid, its arguments as hex and its install marker.
//   TAVRIN_E2E_UPDATE_CONNECT_TO  "host:443:127.0.0.1:port": the updater reaches the update host
//                         at a loopback fixture; with it, TAVRIN_E2E_UPDATE_CA (the fixture's
//                         authority) and TAVRIN_E2E_UPDATE_PUBKEY (the test key, as the build
//                         setting writes it). Without it the update monitor is held still and a
//                         page's check fails at a closed loopback port, so no suite reaches the
//                         network and reports stay the same between reads.
//   TAVRIN_E2E_REPORT_COMMANDS  when set, reports every other command call that passed the access
//                         judgement, before the program serves it (event "command")
// Control lines may also set the update state: {"update_phase": "downloading", "version": "..."}.
// Every finished load of main-content, failed ones included, is reported as event "content-load".
// Any page may call the command "e2e_report"; its payload lands in the report as event "ipc".
// Any page may call "e2e_bytes" {"size": n}: it answers n raw bytes, byte i being
// (i ^ i >> 8 ^ i >> 16) & 0xff, so a lost, repeated or shifted chunk shows.
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "desktop_shell/channel.hpp"
#include "desktop_shell/main_window.hpp"
#include "desktop_shell/startup.hpp"
#include "e2e/harness/hex_bytes.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_webview.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/window_snapshot.hpp"
#include "platform/opener.hpp"
#include "updates/install_folder.hpp"
#include "updates/install_on_quit.hpp"
#include "updates/updater.hpp"
#include "updates/updates.hpp"

std::uint64_t x11_window_id(GtkWidget* toplevel);  // x11_window_id.cpp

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

// Asks the toolbar page, once it has loaded, to call native code with what it shows.
constexpr const char* kToolbarProbe = R"JS(
(() => {
  if (window.__e2eReported || document.readyState !== 'complete') return;
  window.__e2eReported = true;
  window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {
    href: location.href,
    heading: document.querySelector('h1')?.textContent ?? null,
    width: innerWidth,
    height: innerHeight,
  }).then((reply) => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', { echoed: reply }));
})();
)JS";

struct Probe {
  App* app;
  bool ready = false;
  std::size_t control_lines = 0;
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

// Who started: the pid, the arguments exactly, and the marker of the folder it runs from.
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

// Stores and pushes a state in the named phase, as an update flow would.
void set_update_phase(App& app, const nlohmann::json& command) {
  namespace up = tavrin::updates;
  const std::string name = command.value("update_phase", "");
  for (int i = 0; i <= static_cast<int>(up::DesktopUpdatePhase::Error); ++i) {
    const auto phase = static_cast<up::DesktopUpdatePhase>(i);
    if (name != up::phase_text(phase)) continue;
    up::replace_desktop_update_state(
        app,
        up::desktop_update_state_with_metadata(phase, command.value("version", "0.0.0"), 0,
                                               std::nullopt, std::nullopt, {}),
        true);
    report({{"event", "update-phase-set"}, {"phase", name}});
  }
}

// What a page asked of the program: the command, its caller and its JSON payload (raw bytes only
// by their size).
void report_command(const tavrin::platform::Invoke& call) {
  nlohmann::json line{{"event", "command"},
                      {"command", call.command},
                      {"window", call.caller.window_label},
                      {"webview", call.caller.webview_label},
                      {"url", call.caller.url}};
  if (call.body.kind == tavrin::platform::InvokeBody::Kind::Json)
    line["payload"] = nlohmann::json::parse(call.body.data, nullptr, false);
  else
    line["bytes"] = call.body.data.size();
  report(std::move(line));
}

// What GTK made of the main window's layout, and optionally what the display shows of it.
void report_layout(App& app, const nlohmann::json& tag, const std::string& screenshot) {
  namespace gtk = tavrin::platform::gtk;
  nlohmann::json line{{"event", "layout"}, {"tag", tag}};
  auto window = app.window(shell::kMainWindowLabel);
  auto* native = dynamic_cast<gtk::GtkShellWindow*>(window.get());
  if (native && native->alive()) {
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(native->native()))) {
      line["size"] = {gdk_window_get_width(gdk), gdk_window_get_height(gdk)};
      line["xid"] = x11_window_id(GTK_WIDGET(native->native()));
    }
    line["maximized"] = window->is_maximized().value_or(false);
  }
  for (const char* label : {shell::kMainToolbarLabel, shell::kMainContentLabel}) {
    auto* view = dynamic_cast<gtk::GtkWebView*>(app.webview(label).get());
    if (!view || !view->alive()) continue;
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view->native()), &a);
    line[label] = {a.x, a.y, a.width, a.height};
  }
  if (!screenshot.empty() && window && tavrin::platform::gtk::save_window_png(*window, screenshot))
    line["screenshot"] = screenshot;
  report(line);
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
    if (command.contains("update_phase")) set_update_phase(*probe.app, command);
    if (command.contains("eval")) {
      auto view = probe.app->webview(command.value("webview", shell::kMainContentLabel));
      auto st = view ? view->eval(command.value("eval", ""))
                     : tavrin::platform::Status(
                           tavrin::support::unexpected(std::string("no such webview")));
      report({{"event", "evaluated"}, {"ok", static_cast<bool>(st)}});
    }
    if (command.value("quit", false)) tavrin::updates::quit_desktop_app(*probe.app);
    if (command.value("window", "") == "toggle-maximize") {
      if (auto window = probe.app->window(shell::kMainWindowLabel)) (void)window->toggle_maximize();
    }
    if (command.contains("layout"))
      report_layout(*probe.app, command["layout"], command.value("screenshot", ""));
  }
  probe.control_lines = n;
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
  if (const char* dir = std::getenv("TAVRIN_E2E_ARTIFACTS")) {
    const std::string shot = std::string(dir) + "/main-window.png";
    if (tavrin::platform::gtk::save_window_png(*window, shot)) line["screenshot"] = shot;
  }
  report(line);
  if (std::getenv("TAVRIN_E2E_HIDE_AFTER_READY")) {
    (void)window->close();  // the program hides its main window instead of closing it
    report({{"event", "hidden"}, {"visible", window->is_visible().value_or(true)}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* host = std::getenv("TAVRIN_E2E_HOST")) shell::pin_configured_host_for_tests(host);
  auto context =
      shell::build_context_on_startup_thread(tavrin::app_manifest::FrontendAssets::built_in());
  shell::Program program = shell::make_program(std::move(context));
  auto probe = std::make_shared<Probe>();

  auto product_invoke = program.handlers.invoke;
  program.handlers.invoke = [product_invoke, probe](tavrin::platform::Invoke call) {
    if (call.command == "e2e_bytes") {
      auto payload = nlohmann::json::parse(call.body.data, nullptr, false);
      call.responder->resolve_bytes(pattern_bytes(payload.value("size", std::size_t{0})));
      return;
    }
    if (call.command != "e2e_report") {
      if (std::getenv("TAVRIN_E2E_REPORT_COMMANDS")) report_command(call);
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
    if (payload.contains("echoed") && !probe->ready) {
      probe->ready = true;
      // Give both views a moment to paint before the screenshot.
      g_timeout_add(
          1500,
          +[](gpointer data) -> gboolean {
            report_window(*static_cast<Probe*>(data)->app);
            return G_SOURCE_REMOVE;
          },
          probe.get());
    }
  };

  auto product_access = program.handlers.access;
  program.handlers.access = [product_access](
                                const tavrin::platform::InvokeCaller& caller,
                                const std::string& command) -> std::optional<std::string> {
    if (command == "e2e_report" || command == "e2e_bytes") return std::nullopt;
    return product_access ? product_access(caller, command) : std::nullopt;
  };

  program.handlers.prepare = [](App& app) {
    if (const char* connect_to = std::getenv("TAVRIN_E2E_UPDATE_CONNECT_TO")) {
      auto overrides = std::make_shared<tavrin::updates::UpdaterTestOverrides>();
      overrides->transport.connect_to = {connect_to};
      if (const char* ca = std::getenv("TAVRIN_E2E_UPDATE_CA")) overrides->transport.ca_file = ca;
      if (const char* key = std::getenv("TAVRIN_E2E_UPDATE_PUBKEY")) overrides->public_key = key;
      app.manage(std::move(overrides));
    } else {
      // Checks a page asks for end at a closed loopback port, without a name lookup; and, as the
      // first registration wins, the program's monitor thread finds no nudge channel of its own
      // and ends at once.
      auto overrides = std::make_shared<tavrin::updates::UpdaterTestOverrides>();
      overrides->transport.connect_to = {"::127.0.0.1:1"};
      app.manage(std::move(overrides));
      auto [sender, receiver] = tavrin::platform::bounded_channel<int>(1);
      app.manage(std::make_shared<tavrin::updates::DesktopUpdateMonitor>(
          tavrin::updates::DesktopUpdateMonitor{std::move(sender)}));
    }
    if (std::getenv("TAVRIN_E2E_RECORD_OPENER")) {
      app.manage(
          std::static_pointer_cast<tavrin::platform::Opener>(std::make_shared<RecordingOpener>()));
    }
  };

  auto product_setup = program.handlers.setup;
  program.handlers.setup = [product_setup, probe](App& app) {
    probe->app = &app;
    probe->control_lines = lines_in(std::getenv("TAVRIN_E2E_CONTROL"));
    report_started(app);
    if (std::getenv("TAVRIN_E2E_REVEAL_INVOKE_KEY")) {
      if (auto* gtk = dynamic_cast<tavrin::platform::gtk::GtkApp*>(&app))
        report({{"event", "invoke-key"}, {"key", gtk->invoke_key()}});
    }
    auto result = product_setup(app);
    report({{"event", "setup"}, {"ok", static_cast<bool>(result)}});
    if (auto* content = dynamic_cast<tavrin::platform::gtk::GtkWebView*>(
            app.webview(shell::kMainContentLabel).get())) {
      g_signal_connect(content->native(), "load-changed",
                       G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         const char* uri = webkit_web_view_get_uri(view);
                         report({{"event", "content-load"}, {"uri", uri ? uri : ""}});
                       }),
                       nullptr);
    }
    g_timeout_add(
        200,
        +[](gpointer data) -> gboolean {
          auto* p = static_cast<Probe*>(data);
          follow_control(*p);
          if (p->ready) return G_SOURCE_CONTINUE;
          if (auto toolbar = p->app->webview(shell::kMainToolbarLabel))
            (void)toolbar->eval(kToolbarProbe);
          return G_SOURCE_CONTINUE;
        },
        probe.get());
    return result;
  };

  auto product_second = program.handlers.second_instance;
  program.handlers.second_instance = [product_second](App& app, std::vector<std::string> args,
                                                      std::string cwd) {
    report({{"event", "second-instance"}, {"args", args}});
    product_second(app, std::move(args), std::move(cwd));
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
