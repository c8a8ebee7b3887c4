#pragma once
// What both transports of the page bridge share: replies that reach the main thread from any
// thread, and the serving of calls once they are in page order.
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ipc.hpp"

namespace tavrin::platform::gtk {

class GtkApp;
class GtkWebView;

inline constexpr const char* kIpcWorld = "tavrin-ipc";
inline constexpr const char* kIpcMessageHandler = "tavrinIpc";

// A responder whose reply runs `finish` on the main thread: at once when given there, else
// through the app's main queue; a reply after the app went away is dropped.
std::shared_ptr<InvokeResponder> main_thread_responder(GtkApp& app,
                                                       std::function<void(InvokeReply)> finish);

// Judges each call, in the order given, and hands it to the program's handler.
void serve_calls(GtkApp& app, std::vector<Invoke> calls);

// `text` as valid UTF-8 without NUL, what a reply's text must be to travel as a string: each byte
// that does not fit becomes U+FFFD. A refusal that names a command with a NUL, or an error that
// names a file, then reads the same whichever way it went. The caller frees it with g_free.
gchar* reply_text(std::string_view text);

// A call's head, the JSON text [number, document, key, command or null] that every transport
// carries: its place among its document's calls, the invoke key and what it asks for.
struct CallHead {
  std::uint64_t number = 0;
  std::string document;
  std::string key;
  std::optional<std::string> command;  // none: the page gave the number up
};

std::optional<CallHead> read_call_head(std::string_view text);

// What a head that arrived at `view` lets through. One that does not read, or carries a wrong key,
// is dropped without a reply (noted on standard error as from `transport`, `bytes` long), so that
// a message a page forged can neither settle a call nor take its turn. One without a command opens
// its document or gives its number up. Any other is a call, which its transport then answers in
// every case and whose turn it passes if it cannot hand the call over.
enum class Admission { Dropped, TurnOnly, Call };
Admission admit_head(GtkWebView& view, const std::optional<CallHead>& head, const char* transport,
                     std::optional<std::size_t> bytes);

// Lets the relay script of the program's script world post calls to `view`.
void connect_ipc_messages(WebKitUserContentManager* manager, GtkWebView& view);

// Lets the page's top frame send calls to `view` over the web process extension's channel.
void connect_ipc_channel(WebKitWebView* webview, GtkWebView& view);

}  // namespace tavrin::platform::gtk
