#pragma once
// The bare WebKitGTK baseline every benchmark compares the program with: one window, one view, one
// custom scheme and the script message handlers the page talks to, nothing of the program's.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <initializer_list>

namespace tavrin::bench {

struct BareHandler {
  const char* name;  // window.webkit.messageHandlers.<name>, answered by a reply promise
  gboolean (*receive)(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
};

// Registers `scheme` (secure and CORS-enabled) served by `serve` and the handlers, and shows a
// 1280x860 window whose view loads `uri`. Call after gtk_init; answers the view.
WebKitWebView* open_bare_view(const char* scheme, WebKitURISchemeRequestCallback serve,
                              std::initializer_list<BareHandler> handlers, const char* uri);

// A handler that prints "result <the message as text>" and ends the process.
gboolean print_result_and_exit(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply*, gpointer);

}  // namespace tavrin::bench
