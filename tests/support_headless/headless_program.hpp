#pragma once
// The whole program started on the headless backend for one channel, with its per-user folders in
// a fresh temporary folder, and page calls made and awaited like a page's.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "desktop_shell/channel.hpp"
#include "desktop_shell/startup.hpp"
#include "support_headless/headless_fixture.hpp"
#include "support_headless/program_fixture.hpp"

namespace tavrin::testing {

class HeadlessProgram {
 public:
  // `before` runs ahead of the start, with the folder that holds the per-user folders.
  explicit HeadlessProgram(const std::string& channel,
                           const std::function<void(const std::filesystem::path&)>& before = {}) {
    desktop_shell::override_host_settings_for_tests(
        {channel, "tavrin.test", "tavrin-qa.quenlo.test"});
    if (before) before(temp_.path());
    desktop_shell::Program program = desktop_shell::make_program(shared_app_context());
    launched_ = platform::headless::launch(program.config, program.handlers, test_process(),
                                           {user_paths_in(temp_.path()), runtime_, {}});
  }
  ~HeadlessProgram() {
    launched_ = {};
    desktop_shell::override_host_settings_for_tests(desktop_shell::HostSettings::from_build());
  }
  HeadlessProgram(const HeadlessProgram&) = delete;
  HeadlessProgram& operator=(const HeadlessProgram&) = delete;

  bool started() const { return launched_.app && !launched_.exit_code; }
  const std::string& fatal() const { return launched_.fatal; }
  platform::headless::HeadlessApp& app() { return *launched_.app; }
  const std::filesystem::path& root() const { return temp_.path(); }

  // A page call from `webview`, answered once the program has run what it posted.
  platform::InvokeReply call(const std::string& webview, const std::string& command,
                             const nlohmann::json& args = nlohmann::json::object()) {
    auto reply = app().invoke(webview, command, {platform::InvokeBody::Kind::Json, args.dump()});
    EXPECT_TRUE(app().pump_until([&] {
      return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    })) << command;
    return reply.get();
  }

 private:
  TempFolder temp_;
  std::shared_ptr<platform::Runtime> runtime_ = std::make_shared<platform::Runtime>(2, 2);
  platform::headless::HeadlessLaunch launched_;
};

}  // namespace tavrin::testing
