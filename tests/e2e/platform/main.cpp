// Runs the GTK backend for real and the test cases inside its setup hook, on the main thread, so
// every case drives the live main loop. Two extra modes serve the start-up cases, which need a
// process of their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "harness.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace {

using namespace tavrin;

platform::AppConfig test_config() {
  platform::AppConfig config;
  config.identifier = "cn.tavrin.desktop.e2e";
  config.product_name = "Tavrin Desktop e2e";
  config.local_scheme = [](const std::string& url) -> std::optional<platform::LocalResponse> {
    std::string path = url.substr(std::string("tavrin://localhost").size());
    if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
    return e2e::page_for(path);
  };
  static const std::uint8_t icon[4 * 4 * 4] = {};
  config.default_icon = {icon, 4, 4};
  return config;
}

int run_backend(platform::Handlers handlers, int argc, char** argv) {
  platform::GtkBackend backend;
  return backend.run(test_config(), std::move(handlers),
                     platform::ProcessInfo::current(argc, argv));
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("--mode=", 0) == 0) mode = std::string(argv[i]).substr(7);

  if (mode == "second") {
    // Another instance runs with the same folders: this launch must hand over before setup.
    return run_backend(
        e2e::test_handlers([](platform::App&) -> platform::Status { std::_Exit(3); }), argc, argv);
  }
  if (mode == "fail-setup") {
    return run_backend(e2e::test_handlers([](platform::App&) -> platform::Status {
                         return platform::unexpected(std::string("deliberate failure"));
                       }),
                       argc, argv);
  }

  testing::InitGoogleTest(&argc, argv);
  e2e::use_private_folders();
  e2e::harness().executable = std::filesystem::canonical("/proc/self/exe").string();
  e2e::start_http_server();
  static int result = 1;
  // The tests run once setup has finished: the backend holds later launches until then.
  int code = run_backend(e2e::test_handlers([](platform::App& app) -> platform::Status {
                           e2e::harness().app = &app;
                           g_idle_add(
                               +[](gpointer data) -> gboolean {
                                 auto& running = *static_cast<platform::App*>(data);
                                 result = RUN_ALL_TESTS();
                                 running.exit(result == 0 ? 0 : 1);
                                 return G_SOURCE_REMOVE;
                               },
                               &app);
                           return {};
                         }),
                         argc, argv);
  return result != 0 ? result : code;
}
