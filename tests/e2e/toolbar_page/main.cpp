// Runs the GTK backend with the program's built-in pages on the local scheme and a scripted shell
// behind the page bridge; the cases run inside the setup hook, on the live main loop.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app_manifest/frontend_assets.hpp"
#include "harness.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "scripted_shell.hpp"

namespace {

using namespace tavrin;

platform::AppConfig test_config() {
  platform::AppConfig config;
  config.identifier = "cn.tavrin.desktop.e2e";
  config.product_name = "Tavrin Desktop e2e";
  // Test pages under /e2e/; everything else from the program's own table.
  config.local_scheme = [](const std::string& url) -> std::optional<platform::LocalResponse> {
    static const auto assets = app_manifest::FrontendAssets::built_in();
    std::string path = url.substr(std::min(url.size(), std::string("tavrin://localhost").size()));
    if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
    if (path.starts_with("/e2e/")) return e2e::page_for(path);
    return assets.resolve(url);
  };
  static const std::uint8_t icon[4 * 4 * 4] = {};
  config.default_icon = {icon, 4, 4};
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  e2e::use_private_folders();
  e2e::start_http_server();
  int result = 1;
  auto handlers = e2e::test_handlers([&](platform::App& app) -> platform::Status {
    e2e::harness().app = &app;
    result = RUN_ALL_TESTS();
    app.exit(result == 0 ? 0 : 1);
    return {};
  });
  auto harness_invoke = handlers.invoke;
  handlers.invoke = [harness_invoke](platform::Invoke call) {
    if (e2e::ScriptedShell::serves(call.command)) return e2e::shell().handle(std::move(call));
    harness_invoke(std::move(call));
  };
  platform::GtkBackend backend;
  int code =
      backend.run(test_config(), std::move(handlers), platform::ProcessInfo::current(argc, argv));
  return result != 0 ? result : code;
}
