// The baseline: one bare WebKitGTK view fetching the same file through a custom scheme whose
// handler streams it from disk, read as an ArrayBuffer, three times.
// Run through bench_local_files, which passes: <file>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* file_path = nullptr;

constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
addEventListener('load', async () => {
  const result = {reads: []};
  for (let round = 0; round < 3; round++) {
    const t0 = performance.now();
    const buffer = await fetch('bare://localhost/file').then((r) => r.arrayBuffer());
    result.reads.push(performance.now() - t0);
    result.length = buffer.byteLength;
  }
  window.webkit.messageHandlers.done.postMessage(JSON.stringify(result));
});
</script></body></html>)HTML";

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/file") {
    GFile* file = g_file_new_for_path(file_path);
    GError* error = nullptr;
    GFileInputStream* in = g_file_read(file, nullptr, &error);
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                        G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    if (!in || !info) {
      webkit_uri_scheme_request_finish_error(request, error);
    } else {
      webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(in), g_file_info_get_size(info),
                                       "application/octet-stream");
    }
    if (in) g_object_unref(in);
    if (info) g_object_unref(info);
    if (error) g_error_free(error);
    g_object_unref(file);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, -1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, -1, "text/html; charset=utf-8");
  g_object_unref(stream);
}

gboolean on_done(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*, gpointer) {
  char* text = jsc_value_to_string(value);
  std::printf("result %s\n", text);
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <file>\n", argv[0]);
    return 2;
  }
  file_path = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "done", nullptr);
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
