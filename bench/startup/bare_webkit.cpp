// The baseline: a bare GTK window with one WebKitGTK view showing the toolbar's page from a custom
// scheme, the least any shell must do to paint it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "app_manifest/frontend_assets.hpp"
#include "bare_view.hpp"
#include "paint_probe.hpp"

namespace {

// Built on the first request, so its cost falls within the measured start-up.
tavrin::app_manifest::FrontendAssets& assets() {
  static auto table = tavrin::app_manifest::FrontendAssets::built_in();
  return table;
}

// A path the table does not know gets an empty text/plain body rather than an error.
void serve(WebKitURISchemeRequest* request, gpointer) {
  auto answer = assets().resolve(webkit_uri_scheme_request_get_uri(request));
  std::string body = answer ? answer->body : "";
  std::string type = (answer ? answer->content_type : "text/plain") + "; charset=utf-8";
  // Copies the body, since the stream may still be read after this function has returned and its
  // strings are gone.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), type.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Takes the time stamp before anything else, then ends gtk_main so that main returns.
gboolean on_painted(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer) {
  tavrin::bench::print_painted();
  gtk_main_quit();
  return TRUE;
}

// Keeps firing until the loop ends; ticks before the page has loaded do nothing, and a flag set in
// the page keeps later ones from reporting again.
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
  WebKitWebView* view = tavrin::bench::open_bare_view("tavrin", serve, {{"painted", on_painted}},
                                                      "tavrin://localhost/toolbar.html");
  g_timeout_add(5, poll, view);
  gtk_main();
  return 0;
}
