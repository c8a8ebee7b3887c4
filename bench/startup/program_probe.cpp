// The program's side: the real start-up, reporting when the toolbar page has painted.
#include <gtk/gtk.h>

#include <cstdio>

#include "desktop_shell/main_window.hpp"
#include "desktop_shell/startup.hpp"
#include "paint_probe.hpp"
#include "platform/gtk/gtk_backend.hpp"

int main(int argc, char** argv) {
  auto context = tavrin::desktop_shell::build_context_on_startup_thread(
      tavrin::app_manifest::FrontendAssets::built_in());
  auto program = tavrin::desktop_shell::make_program(std::move(context));

  auto product_invoke = program.handlers.invoke;
  // Only the paint report is handled here; other commands reach the saved handler, so the page
  // starts up as it does in the program.
  program.handlers.invoke = [product_invoke](tavrin::platform::Invoke call) {
    if (call.command != "bench_painted") {
      if (product_invoke) product_invoke(std::move(call));
      return;
    }
    // Stamped before the reply, so answering adds nothing to the figure.
    tavrin::bench::print_painted();
    call.responder->resolve_json("null");
    std::fflush(stdout);
    std::_Exit(0);
  };
  auto product_access = program.handlers.access;
  program.handlers.access = [product_access](
                                const tavrin::platform::InvokeCaller& caller,
                                const std::string& command) -> std::optional<std::string> {
    // Admits the report without asking the program's own access check.
    if (command == "bench_painted") return std::nullopt;
    return product_access ? product_access(caller, command) : std::nullopt;
  };
  auto product_setup = program.handlers.setup;
  program.handlers.setup = [product_setup](tavrin::platform::App& app) {
    // Static because the captureless timer callback has no other way to the app.
    static tavrin::platform::App* running = &app;
    // The same 5 ms interval as the baseline, so the delay in noticing a loaded page weighs alike
    // on both sides. A tick without a toolbar view is skipped and the next one tries again.
    g_timeout_add(
        5,
        +[](gpointer) -> gboolean {
          static const std::string probe =
              tavrin::bench::paint_probe("window.__TAVRIN_SHELL_IPC__.invoke('bench_painted', {})");
          if (auto view = running->webview(tavrin::desktop_shell::kMainToolbarLabel))
            (void)view->eval(probe);
          return G_SOURCE_CONTINUE;
        },
        nullptr);
    return product_setup(app);
  };
  tavrin::platform::gtk::GtkBackend backend;
  return backend.run(std::move(program.config), std::move(program.handlers),
                     tavrin::platform::ProcessInfo::current(argc, argv));
}
