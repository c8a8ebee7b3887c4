#pragma once
// A headless app with the update states registered, a scripted updater facility, and readers of
// what the pages received.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop_diagnostics/updater_outcome.hpp"
#include "platform/headless/headless_notifications.hpp"
#include "support_headless/headless_fixture.hpp"
#include "updates/relaunch.hpp"
#include "updates/update_facility.hpp"
#include "updates/update_shell_links.hpp"
#include "updates/update_store.hpp"

namespace tavrin::updates::testing {

// One progress report: the bytes in this piece and the total the host announced, empty when it
// announced none.
struct Chunk {
  std::uint64_t length;
  std::optional<std::uint64_t> announced;
};

// What the scripted facility answers, and what it saw.
struct UpdaterScript {
  std::optional<std::string> build_error;
  // By default the check succeeds and finds no release; an error here makes the check itself fail.
  support::Expected<std::optional<UpdateRelease>> check = std::optional<UpdateRelease>{};
  std::vector<Chunk> chunks;
  // When false, the download fails before the finish callback, with download_error or else
  // "connection dropped".
  bool body_complete = true;                  // the finish callback is called
  std::optional<std::string> download_error;  // after the chunks (and the finish, when complete)
  std::optional<std::string> install_error;
  bool install_error_lasts = false;           // the install would fail the same way every time
  std::optional<std::string> cannot_install;  // why this place takes no update
  std::function<void()> during_download;      // runs after the chunks
  std::function<void()> during_install;

  std::atomic<int> builds{0};
  std::atomic<int> downloads{0};
  std::atomic<int> installs{0};
  // Guards stored_after_chunk; `installed` is written without it, so read that after the install
  // has returned.
  std::mutex mutex;
  std::vector<DesktopUpdateState> stored_after_chunk;
  std::optional<ArchiveBytes> installed;
};

inline UpdateRelease release(const std::string& version, nlohmann::json manifest = {}) {
  // The default argument is a null value, replaced here by an empty object. The version is then
  // written over whatever the caller's manifest held, so both places agree.
  if (manifest.is_null()) manifest = nlohmann::json::object();
  manifest["version"] = version;
  UpdateRelease r;
  r.version = version;
  // The outer spaces and newline let a test tell trimmed notes from raw ones.
  r.notes = "  notes of " + version + "\n";
  r.manifest = manifest;
  r.download.url = "https://static.tavrin.test/a.tar.gz";
  return r;
}

class ScriptedFacility final : public UpdateFacility {
 public:
  // The script is shared, so a test can still read it after the flow has dropped the facility.
  ScriptedFacility(platform::App& app, std::shared_ptr<UpdaterScript> script)
      : app_(app), script_(std::move(script)) {}
  support::Expected<std::optional<UpdateRelease>> check() override { return script_->check; }
  support::Expected<ArchiveBytes> download(const UpdateRelease&, const FacilityProgress& progress,
                                           const FacilityFinished& finished,
                                           std::stop_token stop) override {
    ++script_->downloads;
    std::uint64_t total = 0;
    for (const auto& chunk : script_->chunks) {
      // Checked before each chunk, so a stop asked for during one progress call keeps the next
      // chunk from being reported.
      if (stop.stop_requested()) return support::unexpected(std::string("download stopped"));
      progress(chunk.length, chunk.announced);
      total += chunk.length;
      // Taken after progress() returns, so the snapshot holds what the flow stored for this chunk.
      // The lock is not held during the callback.
      std::lock_guard lock(script_->mutex);
      script_->stored_after_chunk.push_back(current_desktop_update_state(app_));
    }
    // Runs before the second stop check, so a hook that requests the exit makes this same download
    // end as stopped.
    if (script_->during_download) script_->during_download();
    if (stop.stop_requested()) return support::unexpected(std::string("download stopped"));
    if (!script_->body_complete)
      return support::unexpected(script_->download_error.value_or("connection dropped"));
    finished();
    // Fails after finished(), as when the whole body arrived but was then rejected.
    if (script_->download_error) return support::unexpected(*script_->download_error);
    // The size is the sum of the chunks: lengths 3 and 4 give 7 bytes.
    return ArchiveBytes(total, 0x5a);
  }
  support::Status install(const UpdateRelease&, const ArchiveBytes& archive) override {
    // Counted before any failure, so `installs` counts attempts while `installed` is set on
    // success alone.
    ++script_->installs;
    if (script_->during_install) script_->during_install();
    if (script_->install_error) return support::unexpected(*script_->install_error);
    script_->installed = archive;
    return {};
  }
  support::Status can_install() override {
    if (script_->cannot_install) return support::unexpected(*script_->cannot_install);
    return {};
  }
  bool install_failure_lasts(const UpdateRelease&, const ArchiveBytes&) override {
    // A place that takes no update counts as a lasting failure even when install_error_lasts is
    // false.
    return script_->install_error_lasts || script_->cannot_install;
  }

 private:
  platform::App& app_;
  std::shared_ptr<UpdaterScript> script_;
};

class UpdateFlowTest : public ::testing::Test {
 public:
  void SetUp() override {
    app->manage(runtime);
    app->manage(diagnostics);
    // Registered as the interface; the fixture keeps the concrete pointer to read what was sent.
    app->manage(std::static_pointer_cast<platform::Notifier>(notifier));
    app->manage(std::make_shared<DesktopRestartTarget>(
        DesktopRestartTarget{"/opt/tavrin/bin/tavrin-desktop"}));
    // The lambda holds the script of this moment, so assigning a new one to the member has no
    // effect until SetUp() registers it again.
    app->manage(std::make_shared<UpdateFacilitySource>(UpdateFacilitySource{
        [script = script](platform::App& a) -> support::Expected<std::unique_ptr<UpdateFacility>> {
          ++script->builds;
          if (script->build_error) return support::unexpected(*script->build_error);
          return std::unique_ptr<UpdateFacility>(std::make_unique<ScriptedFacility>(a, script));
        }}));
    app->manage(std::make_shared<RelaunchStarter>(
        RelaunchStarter{[this](const std::vector<std::string>& argv) -> support::Status {
          // A refused start is not recorded, so children_started() counts successful starts.
          if (start_error) return support::unexpected(*start_error);
          std::lock_guard lock(mutex);
          started.push_back(argv);
          return {};
        }}));
    app->manage(std::make_shared<UpdateShellLinks>(
        UpdateShellLinks{[this](platform::App&) { ++windows_shown; }}));
    auto window = app->create_window({.label = "main"});
    ASSERT_TRUE(window);
    ASSERT_TRUE(app->add_child_webview(**window, {.label = "main-toolbar", .url = "toolbar.html"}));
  }

  // A fresh app, states and script, for the next row of a table.
  void reset() {
    // The old app goes first, while the script, lock and counters its callbacks use still exist.
    // The temp folder is kept, so files written by one row remain for the next.
    app.reset();
    app = tavrin::testing::bare_app(temp.path());
    runtime = std::make_shared<DesktopUpdateRuntimeState>();
    diagnostics = std::make_shared<desktop_diagnostics::DesktopDiagnosticsState>();
    notifier = std::make_shared<platform::headless::HeadlessNotifier>();
    script = std::make_shared<UpdaterScript>();
    start_error.reset();
    started.clear();
    windows_shown = 0;
    SetUp();
  }

  // Every state the pages received, in order.
  std::vector<nlohmann::json> pushed() {
    // Lets pushes queued from other threads arrive before they are read.
    app->pump();
    std::vector<nlohmann::json> states;
    for (const auto& script : app->headless_webview("main-toolbar")->evaluated()) {
      const std::string head = "  const state = ";
      // Cuts the JSON out of the line "  const state = {...};". Line breaks inside JSON strings
      // are escaped, so the first ";\n" is the end of the object. This expects each script run in
      // the toolbar to be a state push.
      auto from = script.find(head) + head.size();
      auto to = script.find(";\n", from);
      states.push_back(nlohmann::json::parse(script.substr(from, to - from)));
    }
    return states;
  }
  std::vector<std::string> pushed_phases() {
    std::vector<std::string> phases;
    for (auto& s : pushed()) phases.push_back(s["phase"]);
    return phases;
  }
  std::vector<std::pair<std::string, std::string>> notifications() {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& s : notifier->sent()) out.emplace_back(s.notification.title, s.notification.body);
    return out;
  }
  desktop_diagnostics::DesktopUpdaterStatus outcome() {
    return desktop_diagnostics::read_updater_status(*app);
  }
  std::size_t children_started() {
    std::lock_guard lock(mutex);
    return started.size();
  }

  tavrin::testing::TempFolder temp;
  std::unique_ptr<platform::headless::HeadlessApp> app = tavrin::testing::bare_app(temp.path());
  std::shared_ptr<DesktopUpdateRuntimeState> runtime =
      std::make_shared<DesktopUpdateRuntimeState>();
  std::shared_ptr<desktop_diagnostics::DesktopDiagnosticsState> diagnostics =
      std::make_shared<desktop_diagnostics::DesktopDiagnosticsState>();
  std::shared_ptr<platform::headless::HeadlessNotifier> notifier =
      std::make_shared<platform::headless::HeadlessNotifier>();
  std::shared_ptr<UpdaterScript> script = std::make_shared<UpdaterScript>();
  std::optional<std::string> start_error;
  std::mutex mutex;
  std::vector<std::vector<std::string>> started;
  std::atomic<int> windows_shown{0};
};

}  // namespace tavrin::updates::testing
