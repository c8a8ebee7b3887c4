#pragma once
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace tavrin::e2e {

using namespace std::chrono_literals;
using platform::App;

struct Report {
  std::string name;
  nlohmann::json value;
  platform::InvokeCaller caller;
};

struct WindowEventRecord {
  std::string window;
  platform::WindowEventKind kind;
};

// What the backend under test has shown the test handlers. Main thread only, except where noted.
struct Harness {
  App* app = nullptr;
  std::string executable;
  int http_port = 0;
  std::vector<Report> reports;
  std::vector<platform::Invoke> held;  // calls answered later by a test
  std::vector<std::pair<std::string, platform::InvokeBody>> bodies;
  std::vector<WindowEventRecord> window_events;
  std::vector<std::string> keep_open;  // windows whose close requests are prevented
  // Second launches arrive on a run-time task.
  std::mutex second_mutex;
  std::vector<std::vector<std::string>> second_launches;
};

Harness& harness();

// Points the XDG folders of this process at a fresh private folder.
void use_private_folders();

// Pages served under the same paths by the local scheme and the loopback HTTP server.
void serve(const std::string& path, std::string body,
           std::string type = "text/html; charset=utf-8");
std::optional<platform::LocalResponse> page_for(const std::string& path);
std::string local_url(const std::string& path);
std::string http_url(const std::string& path);
void start_http_server();

// Runs the main loop until `done` or the time-out; answers whether `done` came true.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s);
void pump_for(std::chrono::milliseconds duration);

// The latest report of that name, if any arrived.
const Report* find_report(const std::string& name);
const Report* wait_report(const std::string& name, std::chrono::milliseconds timeout = 20s);

// The handlers every e2e run installs: test commands, an access rule and event recording.
platform::Handlers test_handlers(std::function<platform::Status(App&)> setup);

std::shared_ptr<platform::Window> make_window(const std::string& label, double width, double height,
                                              double min_width = 0, double min_height = 0);
std::shared_ptr<platform::WebView> add_view(platform::Window& window,
                                            platform::WebViewSettings settings);

}  // namespace tavrin::e2e
