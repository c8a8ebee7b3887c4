#include "platform/gtk/ipc_calls.hpp"

#include <thread>

#include "platform/gtk/gtk_app.hpp"

namespace tavrin::platform::gtk {

std::shared_ptr<InvokeResponder> main_thread_responder(GtkApp& app,
                                                       std::function<void(InvokeReply)> finish) {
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

}  // namespace tavrin::platform::gtk
