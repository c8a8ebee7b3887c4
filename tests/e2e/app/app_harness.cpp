// The real program with a few test hooks around it: it reports what the running program shows to
// a JSON-lines file, so the test driving it from outside can check the real thing.
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "desktop_shell/main_window.hpp"
#include "desktop_shell/startup.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/window_snapshot.hpp"

namespace {

using tavrin::platform::App;
namespace shell = tavrin::desktop_shell;

// Keeps lines written by different threads of this process from mixing; it doesn't order writes
// between processes.
std::mutex report_mutex;

// Does nothing when the variable is unset. The stream is a temporary that closes at the end of the
// statement, so each line is flushed to the file before the call returns and a test polling from
// outside can read it.
void report(nlohmann::json line) {
  const char* path = std::getenv("TAVRIN_E2E_REPORT");
  if (!path) return;
  std::lock_guard lock(report_mutex);
  std::ofstream(path, std::ios::app) << line.dump() << "\n";
}

// The order is x, y, width, height. In a 1280 by 860 window the content below a 44 high toolbar
// gives [0, 44, 1280, 816].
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

// State shared by the wrapped handlers and the GLib timers. The timers hold only a raw pointer, so
// main's shared_ptr has to live until the backend's run returns.
struct Probe {
  App* app;
  bool ready = false;
};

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
  // The picture is saved before the line is reported, so a path under "screenshot" names a file
  // that has already been written.
  if (const char* dir = std::getenv("TAVRIN_E2E_ARTIFACTS")) {
    const std::string shot = std::string(dir) + "/main-window.png";
    if (tavrin::platform::gtk::save_window_png(*window, shot)) line["screenshot"] = shot;
  }
  report(line);
  if (std::getenv("TAVRIN_E2E_HIDE_AFTER_READY")) {
    (void)window->close();  // the program hides its main window instead of closing it
    // An unknown visibility counts as visible, so a failed query can't pass for a hidden window.
    report({{"event", "hidden"}, {"visible", window->is_visible().value_or(true)}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto context =
      shell::build_context_on_startup_thread(tavrin::app_manifest::FrontendAssets::built_in());
  shell::Program program = shell::make_program(std::move(context));
  auto probe = std::make_shared<Probe>();

  // The product's handler is copied out before the field is overwritten; the wrapper forwards
  // every command but its own to that copy.
  auto product_invoke = program.handlers.invoke;
  program.handlers.invoke = [product_invoke, probe](tavrin::platform::Invoke call) {
    if (call.command != "e2e_report") {
      if (product_invoke) return product_invoke(std::move(call));
      call.responder->reject("Command " + call.command + " not found");
      return;
    }
    // With exceptions turned off, malformed text yields a discarded value instead of throwing out
    // of the handler.
    auto payload = nlohmann::json::parse(call.body.data, nullptr, false);
    report({{"event", "ipc"},
            {"window", call.caller.window_label},
            {"webview", call.caller.webview_label},
            {"url", call.caller.url},
            {"payload", payload}});
    call.responder->resolve_json(R"({"pong":true})");
    // The page calls twice: first with its heading and size, then with {"echoed": {"pong": true}},
    // the reply it got. Only the second proves the round trip, so only that one sets ready, and
    // the flag keeps a repeat from starting another timer.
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
    // The same answer as when the product has no access handler, so the product's rules aren't
    // consulted for the test's command.
    if (command == "e2e_report") return std::nullopt;
    return product_access ? product_access(caller, command) : std::nullopt;
  };

  auto product_setup = program.handlers.setup;
  program.handlers.setup = [product_setup, probe](App& app) {
    // Set before any timer is started, because both timer callbacks dereference it.
    probe->app = &app;
    auto result = product_setup(app);
    g_timeout_add(
        200,
        +[](gpointer data) -> gboolean {
          // Runs every 200 ms until the echo has arrived. Repeated evaluation is harmless: the
          // script returns early while the page is loading and after it has reported once.
          auto* p = static_cast<Probe*>(data);
          if (p->ready) return G_SOURCE_REMOVE;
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
    // Reported first, because the next call moves args away.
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
  // The handlers are moved away here, so every wrapper has to be installed before this call.
  return backend.run(std::move(program.config), std::move(program.handlers),
                     tavrin::platform::ProcessInfo::current(argc, argv));
}
