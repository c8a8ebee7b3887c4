/*
 * Decides what a message's head lets through, and carries an admitted call to its handler and its
 * reply back. read_call_head parses the head and admit_head checks its key, settling on the spot a
 * turn that has no command. An admitted call is given a responder from main_thread_responder, and
 * serve_calls puts it to the access judge before the handler.
 */
#include "platform/gtk/ipc_calls.hpp"

#include <nlohmann/json.hpp>
#include <thread>

#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_webview.hpp"
#include "platform/gtk/invoke_key.hpp"

namespace tavrin::platform::gtk {

std::shared_ptr<InvokeResponder> main_thread_responder(GtkApp& app,
                                                       std::function<void(InvokeReply)> finish) {
  // The calling thread is taken as the main one, so responders must be made there.
  const std::thread::id main = std::this_thread::get_id();
  std::weak_ptr<MainQueue> queue = app.main_queue();
  return std::make_shared<InvokeResponder>(
      [finish = std::move(finish), main, queue](InvokeReply reply) {
        if (std::this_thread::get_id() == main) {
          finish(std::move(reply));
          return;
        }
        if (auto q = queue.lock()) {
          q->post([finish, reply = std::move(reply)]() mutable { finish(std::move(reply)); });
        }
      });
}

void serve_calls(GtkApp& app, std::vector<Invoke> calls) {
  const auto& judge = app.handlers().access;
  const auto& handler = app.handlers().invoke;
  for (auto& call : calls) {
    if (judge) {
      if (auto refusal = judge(call.caller, call.command)) {
        call.responder->reject(std::move(*refusal));
        // A refusal settles this call alone; the rest are still served.
        continue;
      }
    }
    if (!handler) {
      call.responder->reject("no command handler");
      continue;
    }
    handler(std::move(call));
  }
}

gchar* reply_text(std::string_view text) {
  // Given a length, g_utf8_validate also fails on an embedded NUL, so such text takes the
  // repairing branch. Both branches allocate.
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)
             ? g_strndup(text.data(), text.size())
             : g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
}

std::optional<CallHead> read_call_head(std::string_view text) {
  // With exceptions off, malformed text parses to a discarded value, which is no array and so
  // yields nullopt.
  auto head = nlohmann::json::parse(text, nullptr, false);
  if (!head.is_array() || head.size() != 4 || !head[0].is_number_unsigned() ||
      !head[1].is_string() || !head[2].is_string() || !(head[3].is_string() || head[3].is_null()))
    return std::nullopt;
  CallHead out{head[0].get<std::uint64_t>(), head[1].get<std::string>(), head[2].get<std::string>(),
               std::nullopt};
  if (head[3].is_string()) out.command = head[3].get<std::string>();
  return out;
}

Admission admit_head(GtkWebView& view, const std::optional<CallHead>& head, const char* transport,
                     std::optional<std::size_t> bytes) {
  if (!head || !invoke_key_matches(view.app().invoke_key(), head->key)) {
    view.note_dropped_call(
        {head ? DroppedCall::Why::WrongKey : DroppedCall::Why::BadHead, transport, bytes});
    return Admission::Dropped;
  }
  if (head->command) return Admission::Call;
  // [0, "d", key, null] opens document d; [5, "d", key, null] passes its turn 5.
  if (head->number == 0)
    view.open_document(head->document);
  else
    view.skip_call(head->document, head->number);
  return Admission::TurnOnly;
}

}  // namespace tavrin::platform::gtk
