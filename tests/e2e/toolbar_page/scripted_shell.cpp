/*
 * Answers the toolbar page's shell commands from a script and opens that page for a test. A
 * handled call is recorded first, then answered from its command's queue, or with a default once
 * that queue is empty. A held call stays pending until release() or reset() replies to it. The
 * instance behind shell() is shared and keeps its record until reset(), and open_toolbar() waits
 * on that record, so a leftover update-state call would end its wait too early.
 */
#include "scripted_shell.hpp"

#include <algorithm>

#include "desktop_shell/main_window.hpp"

namespace tavrin::e2e {

ScriptedShell& shell() {
  static ScriptedShell s;
  return s;
}

bool ScriptedShell::serves(const std::string& command) {
  return command == "desktop_toolbar_action" || command == "set_desktop_toolbar_overlay" ||
         command == "get_desktop_update_state" || command == "install_desktop_update";
}

void ScriptedShell::reset() {
  calls_.clear();
  answers_.clear();
  // Calls still held are rejected before they are dropped, so their page promises do not stay
  // pending.
  for (auto& call : held_) call.responder->reject("the test ended");
  held_.clear();
}

void ScriptedShell::handle(platform::Invoke call) {
  // Parsing without exceptions turns a malformed body into a discarded JSON value, so the call is
  // still recorded and answered.
  calls_.push_back({call.command, nlohmann::json::parse(call.body.data, nullptr, false)});
  auto& queue = answers_[call.command];
  if (queue.empty()) {
    // The shell's usual answers: null, and the idle update state.
    if (call.command == "get_desktop_update_state") {
      call.responder->resolve_json(
          R"({"available":false,"downloadedBytes":0,"errorCode":null,"installing":false,)"
          R"("mandatory":false,"minimumSupportedVersion":null,"notes":null,"phase":"idle",)"
          R"("policy":"prompt","totalBytes":null,"version":null})");
    } else {
      call.responder->resolve_json("null");
    }
    return;
  }
  // Copied, because pop_front() destroys the queued element that the switch below still needs.
  Answer answer = queue.front();
  queue.pop_front();
  switch (answer.kind) {
    case Answer::Kind::Value:
      call.responder->resolve_json(answer.text);
      break;
    case Answer::Kind::Error:
      call.responder->reject(answer.text);
      break;
    case Answer::Kind::Hold:
      held_.push_back(std::move(call));
      break;
  }
}

std::vector<nlohmann::json> ScriptedShell::payloads(const std::string& command) const {
  std::vector<nlohmann::json> found;
  for (const auto& c : calls_)
    if (c.command == command) found.push_back(c.payload);
  return found;
}

bool ScriptedShell::holds(const std::string& command) const {
  return std::any_of(held_.begin(), held_.end(),
                     [&](const platform::Invoke& c) { return c.command == command; });
}

// Answers the oldest held call of the command, and returns false if there is none. Any kind other
// than Error resolves with the text.
bool ScriptedShell::release(const std::string& command, const Answer& answer) {
  auto it = std::find_if(held_.begin(), held_.end(),
                         [&](const platform::Invoke& c) { return c.command == command; });
  if (it == held_.end()) return false;
  platform::Invoke call = std::move(*it);
  // Taken off the list before the reply, so holds() no longer counts this call by the time the
  // responder runs.
  held_.erase(it);
  if (answer.kind == Answer::Kind::Error)
    call.responder->reject(answer.text);
  else
    call.responder->resolve_json(answer.text);
  return true;
}

PageWindow::~PageWindow() {
  if (!window) return;
  (void)window->close();
  // Closing may finish later on the main loop, so the loop is pumped until the window is gone, for
  // at most 5 seconds.
  pump_until([this] { return !window->alive(); }, 5s);
}

std::unique_ptr<ToolbarPage> open_toolbar(const std::string& user_agent,
                                          const std::string& before) {
  auto page = std::make_unique<ToolbarPage>();
  page->window = make_window(desktop_shell::kMainWindowLabel, 1280, 44);
  if (!page->window) return nullptr;
  platform::WebViewSettings settings;
  settings.label = desktop_shell::kMainToolbarLabel;
  settings.url = "toolbar.html";
  settings.user_agent = user_agent.empty() ? desktop_shell::desktop_user_agent() : user_agent;
  settings.bounds = {{0, 0}, {1280, 44}};
  if (!before.empty()) settings.initialization_scripts.push_back(before);
  page->view = add_view(*page->window, settings);
  if (!page->view) return nullptr;
  // The module's last start-up step asks for the update state; its handlers are in place then.
  if (!pump_until([] { return !shell().payloads("get_desktop_update_state").empty(); }))
    return nullptr;
  return page;
}

// Evaluates the expression in the page and waits for its result to come back as a report. Running
// it inside then() lets promises settle and turns a throw into {thrown: "..."}; undefined arrives
// as null. An empty optional means that the script or its report failed.
std::optional<nlohmann::json> page_value(platform::WebView& view, const std::string& expression) {
  static int counter = 0;
  // A fresh name per call, value-1, then value-2, keeps a late report from being taken for a newer
  // one.
  const std::string name = "value-" + std::to_string(++counter);
  const nlohmann::json quoted = name;
  const std::string script = "Promise.resolve().then(() => (" + expression +
                             ")).then((value) => window.__TAVRIN_SHELL_IPC__.invoke('test:report', "
                             "{ name: " +
                             quoted.dump() +
                             ", value: value === undefined ? null : value }), (error) => "
                             "window.__TAVRIN_SHELL_IPC__.invoke('test:report', { name: " +
                             quoted.dump() + ", value: { thrown: String(error) } }));";
  if (!view.eval(script)) return std::nullopt;
  const Report* report = wait_report(name);
  if (!report) return std::nullopt;
  return report->value;
}

}  // namespace tavrin::e2e
