/*
 * Builds a headless app for the diagnostics tests in which host, desktop name, clock, program
 * launches, notifications and navigations are fakes that a test can read or change. The harness
 * constructor registers these as app state, and the registered callbacks reach back into the
 * harness or into a shared log. Because click-through threads may write to that log, it carries
 * its own mutex. Tests set the harness members first, call the code under test with the app, then
 * inspect what was recorded.
 */
#pragma once
// A headless app with what the diagnostics area reads registered: the application record, the
// outcome record, the shell's links, a fake clock, the notifier and the clipboard.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app_manifest/app_context.hpp"
#include "desktop_diagnostics/desktop_diagnostics.hpp"
#include "platform/headless/headless_clipboard.hpp"
#include "platform/headless/headless_notifications.hpp"
#include "support_headless/headless_fixture.hpp"

namespace tavrin::testing {

// Built once per process and shared by the harnesses, so a test must not change it.
inline std::shared_ptr<app_manifest::AppContext> diagnostics_context() {
  static auto context = std::make_shared<app_manifest::AppContext>(
      app_manifest::build_app_context(app_manifest::FrontendAssets::built_in()));
  return context;
}

// A small in-app route table: "/papers", "/settings" and "/library", each with its subpaths.
inline bool fake_app_route(std::string_view path) {
  for (std::string_view prefix : {"/papers", "/settings", "/library"}) {
    if (path == prefix) return true;
    // The slash test keeps "/papersx" out: after "/papers" the rest is "x", while "/papers/1"
    // leaves "/1" and passes.
    if (path.starts_with(prefix) && path.substr(prefix.size()).starts_with('/')) return true;
  }
  return false;
}

// Navigations the click-through threads asked for, from any thread.
struct NavigationLog {
  std::mutex mutex;
  std::vector<std::string> targets;
  // Answers a copy, so a test can compare it without holding the lock while a thread appends.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return targets;
  }
};

// Callbacks capture this and the clock is registered by address, so a harness has to stay where it
// was built.
struct DiagnosticsHarness {
  explicit DiagnosticsHarness(platform::UserPaths paths,
                              std::shared_ptr<platform::Clipboard> board =
                                  std::make_shared<platform::headless::HeadlessClipboard>())
      : app(std::make_unique<platform::headless::HeadlessApp>(
            platform::AppConfig{"cn.tavrin.desktop", "Tavrin", {}, {}}, platform::Handlers{},
            test_process(), std::move(paths), std::make_shared<platform::Runtime>(2, 2))),
        clipboard(std::move(board)) {
    app->manage(std::make_shared<desktop_diagnostics::DesktopDiagnosticsState>());
    app->manage(diagnostics_context());
    auto links = std::make_shared<desktop_diagnostics::DiagnosticsShellLinks>();
    links->configured_host = [this] { return host; };
    links->configured_channel = [] { return std::string("public"); };
    links->user_agent = [] { return std::string("TavrinTest/1.0 (X11; Linux x86_64)"); };
    links->is_app_route_path = &fake_app_route;
    // The callback shares ownership of the log and so does not depend on the harness to keep it
    // alive.
    auto log = navigations;
    links->navigate_to_app_path_in_main_window = [log](platform::App&, const std::string& to) {
      std::lock_guard lock(log->mutex);
      log->targets.push_back(to);
    };
    app->manage(std::move(links));
    auto system = std::make_shared<desktop_diagnostics::DiagnosticsSystem>();
    system->clock = &clock;
    system->environment = [this](const std::string& name) -> std::optional<std::string> {
      if (name == "XDG_CURRENT_DESKTOP") return desktop;
      return std::nullopt;
    };
    system->launch_program = [this](const std::vector<std::string>& argv) -> platform::Status {
      // Recorded before the error is looked at, so a failed launch shows up in the list too.
      launched.push_back(argv);
      if (launch_error) return platform::unexpected(*launch_error);
      return {};
    };
    app->manage(std::move(system));
    app->manage(std::static_pointer_cast<platform::Notifier>(notifier));
    // Passing a null board leaves the app with no clipboard registered.
    if (clipboard) app->manage(clipboard);
  }
  ~DiagnosticsHarness() { notifier->shut_down(); }

  std::string host = "https://tavrin.test";
  std::optional<std::string> desktop = "GNOME";
  std::optional<std::string> launch_error;
  std::vector<std::vector<std::string>> launched;
  support::FakeClock clock{1'700'000'123'456};
  std::shared_ptr<NavigationLog> navigations = std::make_shared<NavigationLog>();
  std::shared_ptr<platform::headless::HeadlessNotifier> notifier =
      std::make_shared<platform::headless::HeadlessNotifier>();
  // Declared after the values its callbacks read, so it is destroyed before them.
  std::unique_ptr<platform::headless::HeadlessApp> app;
  std::shared_ptr<platform::Clipboard> clipboard;
};

}  // namespace tavrin::testing
