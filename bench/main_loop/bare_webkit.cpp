// The baseline: one bare WebKitGTK view. A JSON text is a script message to a handler that answers
// at once; a bytes payload is a POST to a custom scheme whose handler answers at once, and the raw
// reply a custom-scheme response read as an ArrayBuffer (script messages carry no ArrayBuffer
// either way).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bare_view.hpp"
#include "heartbeat.hpp"
#include "main_loop_script.hpp"

namespace {

const std::string& reply_bytes() {
  static const std::string bytes = [] {
    std::string b(tavrin::bench::kLargeBytes, '\0');
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = tavrin::bench::large_byte(i);
    return b;
  }();
  return bytes;
}

void finish(WebKitURISchemeRequest* request, GBytes* bytes, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                   type);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The sink reads the body as any handler that takes it must, on a worker thread, into one growing
// buffer, and answers once it is in: the engine hands the body over only as it is read.
void read_sink(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* stream = static_cast<GInputStream*>(data);
  std::string body(64 * 1024, '\0');
  gsize filled = 0;
  for (;;) {
    if (filled == body.size()) body.resize(body.size() * 2);
    const gssize got =
        g_input_stream_read(stream, body.data() + filled,
                            std::min<gsize>(body.size() - filled, 1 << 20), nullptr, nullptr);
    if (got <= 0) break;
    filled += static_cast<gsize>(got);
  }
  g_task_return_boolean(task, TRUE);
}

void serve_sink(WebKitURISchemeRequest* request) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) {
    finish(request, g_bytes_new_static("null", 4), "application/json");
    return;
  }
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult*, gpointer data) {
        auto* request = static_cast<WebKitURISchemeRequest*>(data);
        finish(request, g_bytes_new_static("null", 4), "application/json");
        g_object_unref(request);
      },
      g_object_ref(request));
  g_task_set_task_data(task, body, g_object_unref);
  g_task_run_in_thread(task, read_sink);
  g_object_unref(task);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  GBytes* bytes = nullptr;
  const char* type = "text/html; charset=utf-8";
  if (path == "/sink") {
    serve_sink(request);
    return;
  } else if (path == "/raw") {
    bytes = g_bytes_new(reply_bytes().data(), reply_bytes().size());  // a fresh copy, as a command
    type = "application/octet-stream";
  } else {
    const std::string page =
        "<!doctype html><html><body><script>addEventListener('load', () => { " +
        tavrin::bench::main_loop_script(
            "(phase) => window.webkit.messageHandlers.mark.postMessage(phase)",
            "(view) => fetch('bare://localhost/sink', {method: 'POST', body: view})"
            ".then((r) => r.text())",
            "() => fetch('bare://localhost/raw').then((r) => r.arrayBuffer())",
            "(pad) => window.webkit.messageHandlers.sink.postMessage(JSON.stringify({pad}))",
            "(text) => window.webkit.messageHandlers.done.postMessage(text)") +
        " })</script></body></html>";
    bytes = g_bytes_new(page.data(), page.size());
  }
  finish(request, bytes, type);
}

gboolean on_mark(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
  char* phase = jsc_value_to_string(value);
  const bool start = g_strcmp0(phase, "start") == 0;
  g_free(phase);
  double longest = 0;
  if (start)
    tavrin::bench::arm_heartbeat();
  else
    longest = tavrin::bench::longest_block_ms();
  JSCValue* answer = jsc_value_new_number(jsc_value_get_context(value), longest);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

gboolean on_sink(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
  JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  tavrin::bench::start_heartbeat();
  tavrin::bench::open_bare_view(
      "bare", serve,
      {{"mark", on_mark}, {"sink", on_sink}, {"done", tavrin::bench::print_result_and_exit}},
      "bare://localhost/page");
  gtk_main();
  return 0;
}
