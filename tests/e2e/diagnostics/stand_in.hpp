#pragma once
// The loopback stand-in for the web application that the whole-program diagnostics tests load,
// and small helpers for driving the program from outside.
#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/loopback_server.hpp"

namespace tavrin::e2e {

using namespace std::chrono_literals;

constexpr const char* kHost = "http://localhost:3001";
// How long a wait may take before the run counts as gone wrong. Every wait ends on its event as
// soon as it happens; the bound is long because a busy machine makes the engine slow.
constexpr std::chrono::seconds kPatience{300};

// Every page of the stand-in: reports where it is and whether it can be seen, on load and on
// every change of visibility.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Tavrin stand-in</title><script>
// A call that fails is told to the stand-in, which keeps what it was asked for.
const beacon = (what) => fetch('/beacon?' + new URLSearchParams({ what })).catch(() => {});
window.__e2eReport = (payload) => {
  const ipc = window.__TAVRIN_SHELL_IPC__;
  if (!ipc) return beacon('no ipc at ' + location.href);
  return ipc.invoke('e2e_report', payload).catch((error) => beacon('ipc: ' + String(error)));
};
const landed = (kind) => window.__e2eReport({ landed: location.href, kind,
                                              visibility: document.visibilityState });
addEventListener('load', () => landed('load'));
document.addEventListener('visibilitychange', () => landed('visibility'));
</script></head><body><h1>stand-in</h1></body></html>)HTML";

// Waits for the main window to be mapped; answers its X window id, or nothing.
inline std::string main_window_shown() {
  std::string id =
      run_command("timeout " + std::to_string(kPatience.count()) +
                  " xdotool search --sync --onlyvisible --name '^Tavrin 塔文$' | head -n 1");
  while (!id.empty() && id.back() == '\n') id.pop_back();
  return id;
}

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// The loopback web application, recording the paths it was asked for.
class StandIn {
 public:
  StandIn()
      : server_(3001, [this](httplib::Server& server) {
          server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.set_content(kPage, "text/html; charset=utf-8");
          });
        }) {}
  bool bound() const { return server_.bound(); }
  std::vector<std::string> requested() {
    std::lock_guard lock(mutex_);
    return requested_;
  }

 private:
  void record(const httplib::Request& request) {
    std::string target = request.path;
    if (!request.params.empty()) {
      target += "?";
      bool first = true;
      for (const auto& [key, value] : request.params) {
        target += (first ? "" : "&") + key + "=" + value;
        first = false;
      }
    }
    std::lock_guard lock(mutex_);
    requested_.push_back(target);
  }

  std::mutex mutex_;
  std::vector<std::string> requested_;
  LoopbackServer server_;  // last: it stops serving before what its handler touches goes
};

// A report from the content page of the stand-in.
inline auto from_content(const std::string& key) {
  return [key](const nlohmann::json& r) {
    return r.value("webview", "") == "main-content" && r["payload"].is_object() &&
           r["payload"].contains(key);
  };
}

}  // namespace tavrin::e2e
