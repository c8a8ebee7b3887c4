// The baseline: one bare WebKitGTK view. A round trip is a script message answered by its reply
// promise; the raw bytes are a custom-scheme response of the same size, read as an ArrayBuffer.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ipc_script.hpp"

namespace {

const std::string& reply_bytes() {
  static const std::string bytes = [] {
    std::string b(tavrin::bench::kReplyBytes, '\0');
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 131 % 251);
    return b;
  }();
  return bytes;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  GBytes* bytes = nullptr;
  const char* type = "text/html; charset=utf-8";
  if (path == "/bytes") {
    bytes = g_bytes_new(reply_bytes().data(), reply_bytes().size());  // a fresh copy, as above
    type = "application/octet-stream";
  } else {
    const std::string page =
        "<!doctype html><html><body><script>addEventListener('load', () => { " +
        tavrin::bench::ipc_script(
            "() => window.webkit.messageHandlers.ping.postMessage(1)",
            "() => fetch('bare://localhost/bytes').then((r) => r.arrayBuffer())",
            "(text) => window.webkit.messageHandlers.done.postMessage(text)") +
        " })</script></body></html>";
    bytes = g_bytes_new(page.data(), page.size());
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                   type);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_ping(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
  JSCValue* answer = jsc_value_new_boolean(jsc_value_get_context(value), TRUE);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

gboolean on_done(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*, gpointer) {
  char* text = jsc_value_to_string(value);
  std::printf("result %s\n", text);
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "ping", nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "done", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::ping", G_CALLBACK(on_ping),
                   nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::done", G_CALLBACK(on_done),
                   nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/page");
  gtk_main();
  return 0;
}
