#include "platform/gtk/gtk_backend.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gtk_app.hpp"
#include "platform/single_instance.hpp"

namespace tavrin::platform::gtk {
namespace {

// Only one launch per user keeps running; a later one hands its arguments over and ends.
// Answers nothing when the instance could not be set up, which is not worth stopping for.
struct InstanceOutcome {
  bool handed_over = false;
  std::unique_ptr<SingleInstance> instance;
};

InstanceOutcome acquire_instance(const UserPaths& paths, const ProcessInfo& process) {
  auto acquired =
      SingleInstance::acquire_for_user(paths, {.args = process.args,
                                               .cwd = process.working_directory.string(),
                                               .activation_token = process.activation_token});
  if (!acquired) {
    std::fprintf(stderr, "[Tavrin Desktop] single instance unavailable: %s\n",
                 acquired.error().c_str());
    return {};
  }
  if (acquired->unresponsive) {
    fatal_exit("[Tavrin Desktop] another instance of the program is running but does not answer",
               1);
  }
  if (!acquired->instance) return {true, nullptr};
  return {false, std::move(acquired->instance)};
}

// Later launches, taken as soon as this instance holds the lock, so a launch close behind never
// waits for start-up; they reach the app's main loop once it exists, which holds them until setup.
class HandOverInbox {
 public:
  void deliver(SecondLaunch launch) {
    std::lock_guard lock(mutex_);
    if (app_)
      post(std::move(launch));
    else
      early_.push_back(std::move(launch));
  }
  void open(GtkApp& app) {
    std::lock_guard lock(mutex_);
    app_ = &app;
    for (auto& launch : std::exchange(early_, {})) post(std::move(launch));
  }

 private:
  void post(SecondLaunch launch) {
    app_->post_to_main(
        [app = app_, launch = std::move(launch)]() mutable { app->hand_over(std::move(launch)); });
  }

  std::mutex mutex_;
  GtkApp* app_ = nullptr;
  std::vector<SecondLaunch> early_;
};

}  // namespace

int GtkBackend::run(AppConfig config, Handlers handlers, ProcessInfo process) {
  UserPaths paths = resolve_user_paths(config.identifier, process_env());
  auto instance = acquire_instance(paths, process);
  if (instance.handed_over) return 0;
  HandOverInbox inbox;
  if (instance.instance) {
    instance.instance->listen([&inbox](SecondLaunch launch) { inbox.deliver(std::move(launch)); });
  }

  // The desktop matches windows to the desktop entry by it: the Wayland application id and the
  // X11 window class.
  g_set_prgname(config.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    std::string error = "cannot open display";
    if (display && *display) error += std::string(": ") + display;
    if (handlers.build_failed) handlers.build_failed(error);
    fatal_exit(error, 101);
  }
  gdk_set_program_class(config.identifier.c_str());
  auto runtime = std::make_shared<Runtime>();
  auto app = std::make_unique<GtkApp>(std::move(config), std::move(handlers), std::move(process),
                                      std::move(paths), runtime);
  inbox.open(*app);

  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        static_cast<GtkApp*>(data)->run_setup();
        return G_SOURCE_REMOVE;
      },
      app.get(), nullptr);
  gtk_main();

  int code = app->exit_code();
  if (const auto& callback = app->handlers().run_event) callback(*app, RunEvent::Exit);
  // No later launch may reach the app while it goes away.
  instance.instance.reset();
  app.reset();
  return code;
}

}  // namespace tavrin::platform::gtk
