// The baseline: a bare GTK window with one WebKitGTK view showing the toolbar's page from a custom
// scheme, the least any shell must do to paint it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "app_manifest/frontend_assets.hpp"
#include "paint_probe.hpp"

namespace {

tavrin::app_manifest::FrontendAssets& assets() {
  static auto table = tavrin::app_manifest::FrontendAssets::built_in();
  return table;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  auto answer = assets().resolve(webkit_uri_scheme_request_get_uri(request));
  std::string body = answer ? answer->body : "";
  std::string type = (answer ? answer->content_type : "text/plain") + "; charset=utf-8";
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), type.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  tavrin::bench::print_painted();
  gtk_main_quit();
}

gboolean poll(gpointer view) {
  static const std::string probe =
      tavrin::bench::paint_probe("window.webkit.messageHandlers.painted.postMessage(1)");
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), probe.c_str(), -1, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "tavrin", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "tavrin");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "painted");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "tavrin://localhost/toolbar.html");
  g_timeout_add(5, poll, view);
  gtk_main();
  return 0;
}
