/*
 * Supplies what a headless app needs from its surroundings without touching the real user's
 * folders. A temporary folder is the root from which the per-user paths are resolved, and a fixed
 * process description stands in for the running test. A bare app joins both with a small runtime,
 * and the caller must keep the folder alive for as long as the app.
 */
#pragma once
// Builds a headless app with its per-user folders in a fresh temporary folder.
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "platform/headless/headless_app.hpp"

namespace tavrin::testing {

class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("tavrin-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would delete the folder while the original still used it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline platform::UserPaths user_paths_in(const std::filesystem::path& root) {
  // Only these two variables have a value, so the real environment cannot leak in.
  return platform::resolve_user_paths(
      "cn.tavrin.desktop", [root](const std::string& name) -> std::optional<std::string> {
        if (name == "HOME") return (root / "home").string();
        if (name == "XDG_RUNTIME_DIR") return (root / "run").string();
        return std::nullopt;
      });
}

inline platform::ProcessInfo test_process() {
  platform::ProcessInfo info;
  info.executable = "/opt/tavrin/tavrin-desktop";
  info.args = {"/opt/tavrin/tavrin-desktop"};
  info.pid = 4242;
  info.working_directory = "/";
  return info;
}

// A bare headless app, for tests of one area without the program's handlers.
inline std::unique_ptr<platform::headless::HeadlessApp> bare_app(const std::filesystem::path& root,
                                                                 platform::Handlers handlers = {}) {
  return std::make_unique<platform::headless::HeadlessApp>(
      platform::AppConfig{"cn.tavrin.desktop", "Tavrin", {}, {}}, std::move(handlers),
      test_process(), user_paths_in(root), std::make_shared<platform::Runtime>(2, 2));
}

}  // namespace tavrin::testing
