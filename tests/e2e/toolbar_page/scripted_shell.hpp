#pragma once
// The shell side of the page bridge as the toolbar page sees it, scripted by the test: every call
// is recorded, and each command answers from its queue (a value, an error, or held for later).
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"
#include "platform/app.hpp"

namespace tavrin::e2e {

struct Call {
  std::string command;
  nlohmann::json payload;
};

struct Answer {
  enum class Kind { Value, Error, Hold };
  Kind kind = Kind::Value;
  std::string text;  // JSON text or the error
  static Answer value(const nlohmann::json& v) { return {Kind::Value, v.dump()}; }
  static Answer error(std::string e) { return {Kind::Error, std::move(e)}; }
  static Answer hold() { return {Kind::Hold, {}}; }
};

class ScriptedShell {
 public:
  // The commands the toolbar page may call; anything else goes to the platform harness.
  static bool serves(const std::string& command);
  void handle(platform::Invoke call);

  void reset();
  void script(const std::string& command, Answer answer) {
    answers_[command].push_back(std::move(answer));
  }
  const std::vector<Call>& calls() const { return calls_; }
  // The calls of `command` only.
  std::vector<nlohmann::json> payloads(const std::string& command) const;
  // Answers the oldest held call of `command`; false when none is held.
  bool release(const std::string& command, const Answer& answer);
  bool holds(const std::string& command) const;

 private:
  std::vector<Call> calls_;
  std::map<std::string, std::deque<Answer>> answers_;
  std::vector<platform::Invoke> held_;
};

ScriptedShell& shell();

// A window with one web view, closed when it goes.
struct PageWindow {
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<platform::WebView> view;
  ~PageWindow();
};
using ToolbarPage = PageWindow;

// A window "main" with the web view "main-toolbar" on the built-in toolbar page, 1280 x 44 like
// the program's, that has started (it asked for the update state).
// `before` runs before the page's own scripts, as a state the shell pushed early would.
std::unique_ptr<ToolbarPage> open_toolbar(const std::string& user_agent = {},
                                          const std::string& before = {});

// Evaluates `expression` in `view` (a promise is awaited) and answers its JSON value.
std::optional<nlohmann::json> page_value(platform::WebView& view, const std::string& expression);

}  // namespace tavrin::e2e
