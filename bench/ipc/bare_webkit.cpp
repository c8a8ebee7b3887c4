// The baseline: one bare WebKitGTK view. A round trip is a script message answered by its reply
// promise; the raw bytes are a custom-scheme response of the same size, read as an ArrayBuffer.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bare_view.hpp"
#include "ipc_script.hpp"

namespace {

// The static is filled on the first call, which is the first request for /bytes. The script makes
// one unmeasured read before the timed ones, so they don't pay for the fill.
const std::string& reply_bytes() {
  static const std::string bytes = [] {
    std::string b(tavrin::bench::kReplyBytes, '\0');
    // The pattern repeats every 251 bytes and visits each value from 0 to 250 once; index 2 gives
    // 262 % 251 = 11.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 131 % 251);
    return b;
  }();
  return bytes;
}

// Every path except /bytes gets the page, so page and bytes share one origin.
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
  // The stream holds its own reference to the bytes and the request holds one to the stream, so
  // these calls release only the local references.
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_ping(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
  // A JavaScript value belongs to a context, so the answer is made in the one the message came
  // from.
  JSCValue* answer = jsc_value_new_boolean(jsc_value_get_context(value), TRUE);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  tavrin::bench::open_bare_view("bare", serve,
                                {{"ping", on_ping}, {"done", tavrin::bench::print_result_and_exit}},
                                "bare://localhost/page");
  // The loop runs until the page's "done" message ends the process.
  gtk_main();
  return 0;
}
