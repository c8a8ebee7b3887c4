// The program's side: the real start-up and dispatcher; the toolbar page (a local page the access
// table admits) sends a bytes payload to a command that ignores it, asks for a raw reply, and calls
// `get_desktop_info` with a large member it does not read, through the page bridge.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "desktop_shell/main_window.hpp"
#include "desktop_shell/startup.hpp"
#include "heartbeat.hpp"
#include "main_loop_script.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace {

// Must name the same commands the invoke handler below answers itself; one left out here would be
// put to the program's own access check.
bool is_bench_command(const std::string& command) {
  return command == "bench_mark" || command == "bench_sink" || command == "bench_raw" ||
         command == "bench_done";
}

// Set by the first bench_mark and read by the polling timer, which then stops injecting the
// script.
bool started = false;

}  // namespace

int main(int argc, char** argv) {
  auto context = tavrin::desktop_shell::build_context_on_startup_thread(
      tavrin::app_manifest::FrontendAssets::built_in());
  auto program = tavrin::desktop_shell::make_program(std::move(context));

  // Filled before the main loop runs, so that this work stays out of the measured rounds.
  static const std::string reply_bytes = [] {
    std::string bytes(tavrin::bench::kLargeBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = tavrin::bench::large_byte(i);
    return bytes;
  }();

  auto product_invoke = program.handlers.invoke;
  // Takes the bench commands and passes the rest, get_desktop_info among them, to the saved
  // handler, so that call runs the program's real path.
  program.handlers.invoke = [product_invoke](tavrin::platform::Invoke call) {
    if (call.command == "bench_mark") {
      started = true;
      // Parsing without exceptions turns malformed text into a discarded value, which is no object
      // and so counts as a stop.
      const auto phase = nlohmann::json::parse(call.body.data, nullptr, false);
      double longest = 0;
      if (phase.is_object() && phase.value("phase", "") == "start")
        tavrin::bench::arm_heartbeat();
      else
        longest = tavrin::bench::longest_block_ms();
      // A start answers 0 and a stop the longest block in ms. The page awaits the start's answer
      // before it sends a payload, so the heartbeat is armed by then.
      call.responder->resolve_json(nlohmann::json(longest).dump());
      return;
    }
    if (call.command == "bench_sink") {
      call.responder->resolve_json("null");
      return;
    }
    if (call.command == "bench_raw") {
      call.responder->resolve_bytes(reply_bytes);  // a fresh copy, as a command would produce
      return;
    }
    if (call.command != "bench_done") {
      if (product_invoke) product_invoke(std::move(call));
      return;
    }
    // The results arrive as a JSON string that itself holds JSON. Parsing strips the outer layer
    // and the inner text is printed on one line; other input prints {}, which the runner rejects
    // because the cases are missing.
    auto result = nlohmann::json::parse(call.body.data, nullptr, false);
    std::printf("result %s\n", result.is_string() ? result.get<std::string>().c_str() : "{}");
    std::fflush(stdout);
    // Ends the process inside the handler without flushing stdio, hence the flush before it.
    std::_Exit(0);
  };
  auto product_access = program.handlers.access;
  program.handlers.access = [product_access](
                                const tavrin::platform::InvokeCaller& caller,
                                const std::string& command) -> std::optional<std::string> {
    if (is_bench_command(command)) return std::nullopt;
    return product_access ? product_access(caller, command) : std::nullopt;
  };
  auto product_setup = program.handlers.setup;
  program.handlers.setup = [product_setup](tavrin::platform::App& app) {
    // The timer callback is a plain function pointer and cannot capture, so it reaches the app
    // through this static.
    static tavrin::platform::App* running = &app;
    tavrin::bench::start_heartbeat();
    g_timeout_add(
        50,
        +[](gpointer) -> gboolean {
          if (started) return G_SOURCE_REMOVE;
          // The condition governs the whole script because that script is a single call
          // expression. Tries made before the page has loaded do nothing, and a flag in the page
          // stops a second start.
          static const std::string script =
              "if (document.readyState === 'complete' && window.__TAVRIN_SHELL_IPC__) " +
              tavrin::bench::main_loop_script(
                  "(phase) => window.__TAVRIN_SHELL_IPC__.invoke('bench_mark', {phase})",
                  "(view) => window.__TAVRIN_SHELL_IPC__.invoke('bench_sink', view)",
                  "() => window.__TAVRIN_SHELL_IPC__.invoke('bench_raw', {})",
                  "(pad) => window.__TAVRIN_SHELL_IPC__.invoke('get_desktop_info', {pad})",
                  "(text) => window.__TAVRIN_SHELL_IPC__.invoke('bench_done', text)");
          if (auto view = running->webview(tavrin::desktop_shell::kMainToolbarLabel))
            (void)view->eval(script);
          return G_SOURCE_CONTINUE;
        },
        nullptr);
    return product_setup(app);
  };
  tavrin::platform::gtk::GtkBackend backend;
  return backend.run(std::move(program.config), std::move(program.handlers),
                     tavrin::platform::ProcessInfo::current(argc, argv));
}
