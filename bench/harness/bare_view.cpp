/*
 * Opens a plain WebKitGTK window whose page reaches native code two ways: requests to the custom
 * scheme go to `serve`, and script messages go to the handlers. Both are in place before the URI
 * is loaded, so the first page can use them at once. The ready-made handler ends a run by printing
 * the page's message.
 */
#include "bare_view.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tavrin::bench {

WebKitWebView* open_bare_view(const char* scheme, WebKitURISchemeRequestCallback serve,
                              std::initializer_list<BareHandler> handlers, const char* uri) {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, scheme, serve, nullptr, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  for (const auto& handler : handlers) {
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler.name,
                                                                           nullptr);
    const std::string signal = std::string("script-message-with-reply-received::") + handler.name;
    // The detail after the two colons limits a callback to its own message name. G_CALLBACK drops
    // the type check, so `receive` must keep the signal's signature.
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(handler.receive), nullptr);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  return WEBKIT_WEB_VIEW(view);
}

gboolean print_result_and_exit(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply*, gpointer) {
  char* text = jsc_value_to_string(value);
  std::printf("result %s\n", text);
  // _Exit does not flush stdio, and output to a pipe is block-buffered, so the line would be lost
  // without this.
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace tavrin::bench
