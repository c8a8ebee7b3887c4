#pragma once
// What both transports of the page bridge share: replies that reach the main thread from any
// thread, and the serving of calls once they are in page order.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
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

// Lets the relay script of the program's script world post calls to `view`.
void connect_ipc_messages(WebKitUserContentManager* manager, GtkWebView& view);

// Lets the page's top frame send calls to `view` over the web process extension's channel.
void connect_ipc_channel(WebKitWebView* webview, GtkWebView& view);

}  // namespace tavrin::platform::gtk
