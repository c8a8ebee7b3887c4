#pragma once
#include <memory>

#include "app_manifest/app_context.hpp"
#include "platform/app.hpp"
#include "platform/backend.hpp"

namespace tavrin::desktop_shell {

// What the shell needs to build and run the program: its record, settings and handlers.
struct Program {
  std::shared_ptr<const app_manifest::AppContext> context;
  platform::AppConfig config;
  platform::Handlers handlers;
};

// Builds the application context on a start-up thread with an 8 MiB stack and joins it. A thread
// that cannot start, or a context that cannot be built, ends the process with code 101.
std::shared_ptr<const app_manifest::AppContext> build_context_on_startup_thread(
    app_manifest::FrontendAssets assets);

Program make_program(std::shared_ptr<const app_manifest::AppContext> context);
platform::Status setup_app(platform::App& app);

// The program's main routine: runs until the program ends and answers its exit code.
int run_desktop_app(platform::Backend& backend, platform::ProcessInfo process);

}  // namespace tavrin::desktop_shell
