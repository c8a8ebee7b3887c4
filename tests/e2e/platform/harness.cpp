/*
 * Backs the end-to-end cases with one shared state, a page store and a set of handlers for the
 * live app. Pages put in the store by path are read back by the HTTP server here and can equally
 * answer the local scheme, so both origins show the same content. Commands sent by a page reach
 * the handlers, which record them in the shared state and answer them. The waiting functions turn
 * the main loop by hand until such a record appears, so they belong on the main thread. The app
 * pointer and the port must be set before windows or HTTP addresses are asked for.
 */
#include "harness.hpp"

#include <httplib.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "platform/gtk/gtk_webview.hpp"

namespace tavrin::e2e {
namespace {

// Guards the page store, which the HTTP server reads on its own threads while a test may be adding
// pages.
std::mutex pages_mutex;
std::map<std::string, platform::LocalResponse>& pages() {
  static std::map<std::string, platform::LocalResponse> all;
  return all;
}

// The page script repeats this formula to check what arrives: index 0 gives 7, 1 gives 38, and 9
// gives 286 & 255 = 30.
std::string byte_pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + 7) & 0xff);
  return data;
}

}  // namespace

Harness& harness() {
  static Harness h;
  return h;
}

void use_private_folders() {
  // mkdtemp writes the generated name into this array, so it has to be writable.
  char pattern[] = "/tmp/tavrin-e2e-XXXXXX";
  std::filesystem::path root = mkdtemp(pattern);
  for (const char* name :
       {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    auto folder = root / name;
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    setenv(name, folder.c_str(), 1);
  }
}

void serve(const std::string& path, std::string body, std::string type) {
  std::lock_guard lock(pages_mutex);
  pages()[path] = {std::move(body), std::move(type)};
}

// Hands out a copy, so the caller can use the page after the lock is released and a later serve()
// can't change it.
std::optional<platform::LocalResponse> page_for(const std::string& path) {
  std::lock_guard lock(pages_mutex);
  auto it = pages().find(path);
  if (it == pages().end()) return std::nullopt;
  return it->second;
}

std::string local_url(const std::string& path) { return "tavrin://localhost" + path; }
std::string http_url(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(harness().http_port) + path;
}

void start_http_server() {
  // Static because the detached thread goes on using the server after this function returns.
  static httplib::Server server;
  server.Get(".*", [](const httplib::Request& request, httplib::Response& response) {
    if (auto page = page_for(request.path)) {
      response.set_content(page->body, page->content_type);
    } else {
      response.status = 404;
    }
  });
  // Binding comes before the thread starts, so http_url() knows the port as soon as this function
  // returns.
  harness().http_port = server.bind_to_any_port("127.0.0.1");
  std::thread([] { server.listen_after_bind(); }).detach();
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // zero time-out.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Doesn't block when nothing is pending; an idle loop could otherwise keep the deadline from
    // being checked.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

// The pointer goes into the reports vector, so a later report or a clear() can leave it dangling.
const Report* find_report(const std::string& name) {
  auto& reports = harness().reports;
  for (auto it = reports.rbegin(); it != reports.rend(); ++it)
    if (it->name == name) return &*it;
  return nullptr;
}

const Report* wait_report(const std::string& name, std::chrono::milliseconds timeout) {
  pump_until([&] { return find_report(name) != nullptr; }, timeout);
  return find_report(name);
}

platform::Handlers test_handlers(std::function<platform::Status(App&)> setup) {
  platform::Handlers handlers;
  handlers.setup = std::move(setup);
  handlers.access = [](const platform::InvokeCaller&,
                       const std::string& command) -> std::optional<std::string> {
    if (command == "test:forbidden") return "not allowed here";
    return std::nullopt;
  };
  handlers.invoke = [](platform::Invoke call) {
    auto& h = harness();
    // Recorded before the command is looked at, so unknown commands show up too.
    h.bodies.emplace_back(call.command, call.body);
    const auto& command = call.command;
    if (command == "test:report") {
      auto payload = nlohmann::json::parse(call.body.data);
      h.reports.push_back(
          {payload.value("name", ""), payload.value("value", nlohmann::json()), call.caller});
      call.responder->resolve_json("null");
    } else if (command == "test:echo") {
      nlohmann::json answer = {{"window", call.caller.window_label},
                               {"webview", call.caller.webview_label},
                               {"url", call.caller.url},
                               {"payload", nlohmann::json::parse(call.body.data)}};
      call.responder->resolve_json(answer.dump());
    } else if (command == "test:fail") {
      call.responder->reject("boom: it failed");
    } else if (command == "test:bytes") {
      auto size = nlohmann::json::parse(call.body.data).value("size", std::size_t{0});
      call.responder->resolve_bytes(byte_pattern(size));
    } else if (command == "test:echo-bytes") {
      call.responder->resolve_bytes(call.body.data);
    } else if (command == "test:from-task") {
      // The task may run after this handler has returned, so it takes its own copy of the
      // responder.
      auto responder = call.responder;
      h.app->runtime().spawn([responder] { responder->resolve_json("\"from a task\""); });
    } else if (command == "test:late") {
      h.held.push_back(std::move(call));
    } else {
      call.responder->reject("unknown command " + command);
    }
  };
  handlers.window_event = [](App&, platform::Window& window, platform::WindowEvent& event) {
    auto& h = harness();
    // Recorded before the veto below, so a prevented close request still counts.
    h.window_events.push_back({window.label(), event.kind()});
    if (event.kind() == platform::WindowEventKind::CloseRequested &&
        std::find(h.keep_open.begin(), h.keep_open.end(), window.label()) != h.keep_open.end())
      event.prevent_close();
  };
  handlers.second_instance = [](App&, platform::SecondLaunch launch) {
    auto& h = harness();
    std::lock_guard lock(h.second_mutex);
    h.second_launches.push_back(std::move(launch.args));
  };
  return handlers;
}

std::shared_ptr<platform::Window> make_window(const std::string& label, double width, double height,
                                              double min_width, double min_height) {
  platform::WindowSettings settings;
  settings.label = label;
  settings.title = "e2e " + label;
  settings.inner_size = {width, height};
  settings.min_inner_size = {min_width, min_height};
  auto window = harness().app->create_window(settings);
  if (!window) return nullptr;
  return *window;
}

std::shared_ptr<platform::WebView> add_view(platform::Window& window,
                                            platform::WebViewSettings settings) {
  auto view = harness().app->add_child_webview(window, settings);
  if (!view) return nullptr;
  return *view;
}

}  // namespace tavrin::e2e
