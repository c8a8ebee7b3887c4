/*
 * Builds the application context on a thread of its own, wraps it in a set of handlers and hands
 * both to the backend, which calls back into them. The setup handler registers the shared state on
 * the app, then builds the menu, the update monitor, the main window and the tray, in that order.
 * An error from the file dialogs, the menu, the monitor or the window ends setup; a failed
 * clean-up or a missing tray icon is only written to standard error. Page calls come in through
 * the invoke handler, which finds the app by the pointer that setup stored.
 */
#include "desktop_shell/startup.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>

#include "desktop_diagnostics/kept_install_failure.hpp"
#include "desktop_diagnostics/shell_links.hpp"
#include "desktop_diagnostics/updater_outcome.hpp"
#include "desktop_shell/app_menu.hpp"
#include "desktop_shell/channel.hpp"
#include "desktop_shell/command_catalog.hpp"
#include "desktop_shell/dispatcher.hpp"
#include "desktop_shell/main_window.hpp"
#include "desktop_shell/menu_events.hpp"
#include "desktop_shell/navigation_policy.hpp"
#include "desktop_shell/page_scripts.hpp"
#include "desktop_shell/tray.hpp"
#include "native_file_dialogs/native_file_dialogs.hpp"
#include "platform/dialogs.hpp"
#include "updates/install_folder.hpp"
#include "updates/install_on_quit.hpp"
#include "updates/update_shell_links.hpp"
#include "updates/updates.hpp"

namespace tavrin::desktop_shell {

namespace {

// Lives in the starter's stack frame. The thread writes to it and the starter reads it only after
// the join, so it needs no lock.
struct StartupWork {
  app_manifest::FrontendAssets assets;
  std::shared_ptr<const app_manifest::AppContext> context;
  bool failed = false;
};

void* build_context_thread(void* arg) {
  auto* work = static_cast<StartupWork*>(arg);
  try {
    work->context = std::make_shared<const app_manifest::AppContext>(
        app_manifest::build_app_context(std::move(work->assets)));
  } catch (...) {
    // An exception that left a thread's start routine would end the process through
    // std::terminate, before the starter could write its own message. So it is kept as a flag that
    // the starter checks.
    work->failed = true;
  }
  return nullptr;
}

// An install the last run did not finish left work beside the install folder; a program that
// does not run from an install folder has nothing to clear.
void clear_update_leftovers(platform::App& app) {
  if (!app.process().executable) return;
  auto root = updates::install_root_of(*app.process().executable);
  if (!root) return;
  // A failed clean-up is written out and start-up goes on, since the program can run beside the
  // leftovers.
  if (auto st = updates::clear_install_leftovers(*root); !st)
    std::fprintf(stderr, "[Tavrin Desktop] failed to clear an interrupted update: %s\n",
                 st.error().c_str());
}

// A start-up that stops says why where the user looks, not only on standard error: no window of
// the program may exist yet. Returns once the user has closed the message.
void tell_setup_failure(platform::App& app, const std::string& reason) {
  auto dialogs = app.state<platform::Dialogs>();
  // Without a dialogs service there is no message; the setup handler still returns the error to
  // the backend.
  if (!dialogs) return;
  (void)dialogs->show_message(
      {.headline = "Tavrin 塔文无法启动", .text = reason, .close_label = "退出"});
}

}  // namespace

std::shared_ptr<const app_manifest::AppContext> build_context_on_startup_thread(
    app_manifest::FrontendAssets assets) {
  StartupWork work{std::move(assets), nullptr, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The size is set explicitly because the default stack of a new thread depends on the system's
  // settings. The pthread calls return their error number instead of setting errno, so rc keeps
  // the first failure: if the size is refused, no thread is created and strerror names that
  // refusal.
  int rc = pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, &build_context_thread, &work);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    platform::fatal_exit(std::string("unable to create thread with 8MiB stack: ") +
                         std::strerror(rc));
  }
  // The join has to come before work is read, and before this function returns, because the thread
  // holds a pointer into this frame.
  pthread_join(thread, nullptr);
  if (work.failed || !work.context) {
    platform::fatal_exit("the generated application context panicked during creation");
  }
  return work.context;
}

// The order matters. States are registered before the menu and the window exist, so whatever those
// start can look them up. An early return leaves the states registered so far in place and skips
// the remaining steps.
platform::Status setup_app(platform::App& app) {
  app.manage(std::make_shared<desktop_diagnostics::DesktopDiagnosticsState>());
  desktop_diagnostics::restore_kept_install_failure(app);
  app.manage(std::make_shared<updates::DesktopUpdateRuntimeState>());
  auto restart = std::make_shared<updates::DesktopRestartTarget>();
  // Without a known executable the target is still registered, with its path left as constructed.
  if (app.process().executable) restart->path = app.process().executable->string();
  app.manage(std::move(restart));
  app.manage(std::make_shared<updates::UpdateShellLinks>(
      updates::UpdateShellLinks{.show_main_window = &show_main_window}));
  clear_update_leftovers(app);
  // Comes before the menus are built, since the tray menu picks its items by the channel of the
  // configured host.
  initialize_configured_host(app);
  // Diagnostics and notifications reach back into the shell through these.
  app.manage(std::make_shared<desktop_diagnostics::DiagnosticsShellLinks>(
      desktop_diagnostics::DiagnosticsShellLinks{
          .configured_host = &configured_host,
          .configured_channel = &configured_channel,
          .user_agent = &desktop_user_agent,
          .is_app_route_path = [](std::string_view path) { return is_app_route_path(path); },
          .navigate_to_app_path_in_main_window =
              [](platform::App& a, const std::string& to) {
                navigate_to_app_path_in_main_window(a, to);
              },
      }));
  // Reads the save recovery journal and removes what a crash left behind.
  auto files = native_file_dialogs::NativeFileDialogState::initialize(app);
  if (!files) return platform::unexpected(files.error());
  app.manage(std::move(*files));
  if (auto menu = build_app_menu(app); !menu) return menu;
  if (auto monitor = updates::start_update_monitor(app); !monitor)
    return platform::unexpected(monitor.error());
  // The window is built only once the file dialogs, the menu and the monitor have succeeded, so a
  // failure in one of those leaves no main window behind.
  auto window = build_main_window(app);
  if (!window) return platform::unexpected(window.error());
  // Returns nothing, so a desktop without a tray cannot stop the start-up.
  build_tray(app);
  return {};
}

Program make_program(std::shared_ptr<const app_manifest::AppContext> context) {
  Program program;
  // Copied, not moved: the lines and lambdas below still use the context, and each lambda that
  // captures it holds a share of its own.
  program.context = context;
  program.config.identifier = context->identity.identifier;
  program.config.product_name = context->identity.product_name;
  program.config.local_scheme = [context](const std::string& url) {
    return context->assets.resolve(url);
  };
  // Passed as a pointer into the context's pixel buffer, not as a copy made here. The captured
  // shares keep that buffer alive while the handlers exist.
  program.config.default_icon = {context->default_window_icon.rgba.data(),
                                 context->default_window_icon.width,
                                 context->default_window_icon.height};
  program.config.version = context->version_text();

  auto catalog = std::make_shared<CommandCatalog>();
  bind_program_commands(*catalog);
  // Commands are bound first and the catalog is frozen afterwards, before the invoke handler that
  // captures it can run.
  catalog->freeze();
  // The shell hands calls over without the app; the setup hook, which runs before any page can
  // exist, tells the dispatcher which app it serves.
  auto serving = std::make_shared<std::atomic<platform::App*>>(nullptr);
  program.handlers.setup = [context, serving](platform::App& app) {
    // Stored before setup_app runs, so that a call from a page created during setup already finds
    // its app.
    serving->store(&app);
    // The cast only changes the pointer's type. The handlers share this same object, so code that
    // looks the state up has to treat it as read-only.
    app.manage(std::const_pointer_cast<app_manifest::AppContext>(context));
    auto status = setup_app(app);
    // The message blocks until the user closes it, so the reason is seen before the backend gets
    // the failed status.
    if (!status) tell_setup_failure(app, status.error());
    return status;
  };
  program.handlers.invoke = [context, catalog, serving](platform::Invoke call) {
    platform::App* app = serving->load();
    // A call that comes before setup is answered like one for an unknown command, so its caller
    // still gets a reply.
    if (!app) {
      call.responder->reject(command_not_found(call.command));
      return;
    }
    dispatch_invoke(*app, *context, *catalog, std::move(call));
  };
  // Judges from the context's access table alone and needs no app, so it works even before setup
  // has stored one.
  program.handlers.access = [context](const platform::InvokeCaller& caller,
                                      const std::string& command) {
    return judge_call(context->access_table, caller, command);
  };
  program.handlers.window_event = &handle_window_event;
  program.handlers.menu_event = &handle_menu_event;
  // The launch's arguments and folder are not the program's business; its token lets the window
  // come forward as the launcher's.
  program.handlers.second_instance = [](platform::App& app, platform::SecondLaunch launch) {
    show_main_window_with_activation(app, std::move(launch.activation_token));
  };
  program.handlers.run_event = [](platform::App& app, platform::RunEvent event) {
    if (event == platform::RunEvent::Reopen) show_main_window(app);
    // However the program ends, update work winds down with it.
    if (event == platform::RunEvent::ExitRequested) updates::note_exit_requested(app);
  };
  program.handlers.build_failed = [](const std::string& error) {
    platform::fatal_exit("failed to build Tavrin desktop app: " + error);
  };
  return program;
}

int run_desktop_app(platform::Backend& backend, platform::ProcessInfo process) {
  auto context = build_context_on_startup_thread(app_manifest::FrontendAssets::built_in());
  Program program = make_program(std::move(context));
  // Only the config and the handlers are moved out. The program object stays in this frame until
  // run returns, and with it a share of the context.
  return backend.run(std::move(program.config), std::move(program.handlers), std::move(process));
}

}  // namespace tavrin::desktop_shell
