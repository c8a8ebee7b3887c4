// The page bridge's message transports. The extension's channel of the page's top frame sends
// each JSON call as a user message of the page; the relay in the program's script world posts
// the short JSON calls it carries, and the numbers whose turn is given up, as script messages.
// Either is one string, "[number, document, key, command]\n" and the JSON payload, and the reply
// goes back as the message's own reply: "j" and the JSON, "e" and the error, "b" and the name of
// a parked raw-bytes reply that the relay then fetches from the IPC scheme, or "x": no reply at
// all. A channel message's raw-bytes reply is instead "r" with the bytes in a file beside it.
// A head with no command gives its number up; number 0 with none opens the document. A channel
// message may instead carry one file with the call's payload: its text is then the head alone for
// a bytes payload, or the head and the line "json" for a JSON payload in UTF-8.
#include <gio/gunixfdlist.h>
#include <gio/gunixinputstream.h>
#include <jsc/jsc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_webview.hpp"
#include "platform/gtk/ipc_body.hpp"
#include "platform/gtk/ipc_calls.hpp"
#include "platform/gtk/ipc_reply_file.hpp"
#include "platform/gtk/web_extension/ipc_channel_protocol.hpp"

namespace tavrin::platform::gtk {
namespace {

// One message waiting for its reply, from the relay (a script message) or from the extension's
// channel (a user message of the page). Made and answered on the main thread, where its WebKit
// objects are also released; one dropped unanswered there answers an error.
class PendingMessage {
 public:
  PendingMessage(WebKitScriptMessageReply* reply, JSCContext* context)
      : script_reply_(webkit_script_message_reply_ref(reply)),
        context_(GObjectPtr<JSCContext>::retain(context)),
        main_(std::this_thread::get_id()) {}
  explicit PendingMessage(WebKitUserMessage* message)
      : user_message_(GObjectPtr<WebKitUserMessage>::retain(message)),
        main_(std::this_thread::get_id()) {}
  PendingMessage(const PendingMessage&) = delete;
  PendingMessage& operator=(const PendingMessage&) = delete;
  ~PendingMessage() {
    // Off the main thread only when the app is gone, and WebKit with it: leave it alone then.
    if (std::this_thread::get_id() == main_) answer("ecommand ended without a reply");
  }

  // Only the channel's messages can carry a file beside their reply.
  bool takes_files() const { return static_cast<bool>(user_message_); }

  // Answers with `text` and the file `fd`, which it takes.
  void answer_with_file(const char* text, int fd) {
    if (!user_message_) {
      ::close(fd);
      return;
    }
    GUnixFDList* files = g_unix_fd_list_new_from_array(&fd, 1);
    webkit_user_message_send_reply(user_message_.get(),
                                   webkit_user_message_new_with_fd_list(
                                       kIpcChannelMessage, g_variant_new_string(text), files));
    g_object_unref(files);
    user_message_.reset();
  }

  void answer(std::string_view text) {
    // The reply's text travels as a GVariant string, or a script's string, which must be UTF-8
    // with no NUL: a file name in an error text may be neither.
    if (user_message_) {
      webkit_user_message_send_reply(
          user_message_.get(),
          webkit_user_message_new(kIpcChannelMessage, g_variant_new_take_string(reply_text(text))));
      user_message_.reset();
      return;
    }
    if (!script_reply_) return;
    gchar* valid = reply_text(text);
    GBytes* bytes = g_bytes_new_take(valid, std::strlen(valid));
    JSCValue* value = jsc_value_new_string_from_bytes(context_.get(), bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(script_reply_, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(std::exchange(script_reply_, nullptr));
    context_.reset();
  }

 private:
  WebKitScriptMessageReply* script_reply_ = nullptr;
  GObjectPtr<JSCContext> context_;
  GObjectPtr<WebKitUserMessage> user_message_;
  std::thread::id main_;
};

constexpr std::string_view kNoReply = "x";

// Answers the message from the reply, on the main thread. A raw-bytes reply is parked with the
// web view that asked, unless its page has gone meanwhile.
std::function<void(InvokeReply)> answer_with(std::shared_ptr<PendingMessage> message,
                                             std::weak_ptr<GtkWebView> view, std::uint64_t epoch) {
  return [message = std::move(message), view = std::move(view), epoch](InvokeReply reply) {
    switch (reply.kind) {
      case InvokeReply::Kind::Json:
        message->answer("j" + reply.data);
        return;
      case InvokeReply::Kind::Error:
        message->answer("e" + reply.data);
        return;
      case InvokeReply::Kind::Bytes: {
        if (message->takes_files()) {
          write_reply_file(std::move(reply.data), [message, view, epoch](int fd) {
            auto v = view.lock();
            if (!v || v->document_epoch() != epoch) {
              if (fd >= 0) ::close(fd);
              message->answer("ethe page has gone");
            } else if (fd < 0) {
              message->answer("ecould not hand the reply's bytes over");
            } else {
              message->answer_with_file(kIpcFileReply, fd);
            }
          });
          return;
        }
        auto v = view.lock();
        auto parked = v ? v->park_reply(epoch, std::move(reply.data)) : std::nullopt;
        message->answer(parked ? "b" + *parked : std::string("ethe page has gone"));
        return;
      }
    }
  };
}

// A call's payload, in a file beside its message; no stream when the file is unreadable.
struct PayloadFile {
  GObjectPtr<GInputStream> stream;
  std::size_t length = 0;
};

void receive(GtkWebView& view, const char* transport, std::string text,
             std::shared_ptr<PendingMessage> message, std::optional<PayloadFile> file = {}) {
  const std::size_t end = std::min(text.find('\n'), text.size());
  auto head = read_call_head(std::string_view(text).substr(0, end));
  GtkApp& app = view.app();
  if (admit_head(view, head, transport, text.size()) != Admission::Call) {
    message->answer(kNoReply);
    return;
  }
  InvokeCaller caller{view.window_label(), view.label(), view.url().value_or("")};
  auto finish = answer_with(std::move(message), view.weak_from_this(), view.document_epoch());
  if (file && !file->stream) {
    // Its turn passes, so that the page's later calls go on.
    finish(InvokeReply::error("could not read the call's payload"));
    view.skip_call(head->document, head->number);
    return;
  }
  if (file) {
    // Read off the main thread; later calls of the page wait for it in turn.
    const auto kind = std::string_view(text).substr(std::min(end + 1, text.size())) == "json"
                          ? InvokeBody::Kind::Json
                          : InvokeBody::Kind::Bytes;
    read_call_body(app, std::move(file->stream), file->length,
                   BodyCall{view.weak_from_this(), std::move(head->document), head->number,
                            std::move(*head->command), kind, std::move(caller), std::move(finish)});
    return;
  }
  text.erase(0, end + 1);
  Invoke call{std::move(*head->command), InvokeBody{InvokeBody::Kind::Json, std::move(text)},
              std::move(caller), main_thread_responder(app, std::move(finish))};
  view.deliver_call(head->document, head->number, std::move(call));
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto message = std::make_shared<PendingMessage>(reply, jsc_value_get_context(value));
  std::string text;
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw ? raw : "";
    g_free(raw);
  }
  receive(*static_cast<GtkWebView*>(data), "a script message", std::move(text), std::move(message));
  return TRUE;
}

// The one file a message carries, read from its start; none when it carries none.
std::optional<PayloadFile> payload_file(WebKitUserMessage* message) {
  GUnixFDList* files = webkit_user_message_get_fd_list(message);
  if (!files) return std::nullopt;
  // Taken from the message, so that only the read holds the file in this process.
  gint count = 0;
  gint* fds = g_unix_fd_list_steal_fds(files, &count);
  for (gint i = 1; i < count; ++i) ::close(fds[i]);
  const int fd = count == 1 ? fds[0] : -1;
  if (count > 1) ::close(fds[0]);
  g_free(fds);
  struct stat about {};
  // The sender's writes left the shared offset at the end.
  if (fd < 0 || ::fstat(fd, &about) != 0 || !S_ISREG(about.st_mode) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    if (fd >= 0) ::close(fd);
    return PayloadFile{};
  }
  return PayloadFile{GObjectPtr<GInputStream>::adopt(g_unix_input_stream_new(fd, TRUE)),
                     static_cast<std::size_t>(about.st_size)};
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* user_message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(user_message), kIpcChannelMessage) != 0) return FALSE;
  auto message = std::make_shared<PendingMessage>(user_message);
  GVariant* parameters = webkit_user_message_get_parameters(user_message);
  std::string text;
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    gsize length = 0;
    const char* raw = g_variant_get_string(parameters, &length);
    text.assign(raw, length);
  }
  receive(*static_cast<GtkWebView*>(data), "the channel", std::move(text), std::move(message),
          payload_file(user_message));
  return TRUE;
}

}  // namespace

void connect_ipc_messages(WebKitUserContentManager* manager, GtkWebView& view) {
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, kIpcMessageHandler, kIpcWorld);
  const std::string signal =
      std::string("script-message-with-reply-received::") + kIpcMessageHandler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), &view);
}

void connect_ipc_channel(WebKitWebView* webview, GtkWebView& view) {
  g_signal_connect(webview, "user-message-received", G_CALLBACK(on_user_message), &view);
}

}  // namespace tavrin::platform::gtk
