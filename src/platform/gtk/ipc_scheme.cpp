#include <libsoup/soup.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_webview.hpp"
#include "platform/gtk/invoke_key.hpp"
#include "platform/gtk/ipc_body.hpp"
#include "platform/gtk/ipc_calls.hpp"
#include "platform/gtk/scheme_response.hpp"
#include "platform/gtk/schemes.hpp"

namespace tavrin::platform::gtk {
namespace {

// One page call waiting for its reply. Main thread only; holds the request until it is finished,
// whether or not its web view still exists.
struct PendingCall {
  GObjectPtr<WebKitURISchemeRequest> request;

  void finish(InvokeReply reply) {
    if (!request) return;
    switch (reply.kind) {
      case InvokeReply::Kind::Json:
        finish_scheme_request(request.get(), 200, "application/json", std::move(reply.data));
        break;
      case InvokeReply::Kind::Bytes:
        finish_scheme_request(request.get(), 200, "application/octet-stream",
                              std::move(reply.data));
        break;
      case InvokeReply::Kind::Error: {
        gchar* text = reply_text(reply.data);
        finish_scheme_request(request.get(), 500, "text/plain; charset=utf-8", text);
        g_free(text);
        break;
      }
    }
    request.reset();
  }
};

std::string header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return value ? value : "";
}

goffset content_length(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  return headers ? soup_message_headers_get_content_length(headers) : 0;
}

// The head a request carries, percent-encoded so that any text travels in a header.
std::string head_of(WebKitURISchemeRequest* request) {
  const std::string sent = header(request, "X-Tavrin-Head");
  char* decoded = g_uri_unescape_string(sent.c_str(), nullptr);
  if (!decoded) return {};
  std::string head = decoded;
  g_free(decoded);
  return head;
}

// Only the relay of a page's top frame knows the relay key: no page script and no frame reaches
// here, so a call here is judged by the web view's committed document, as every other call is.
void serve_ipc(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<GtkApp*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && g_ascii_strcasecmp(method, "OPTIONS") == 0) {
    // The engine does not preflight this scheme today; answer one anyway should it start to.
    finish_scheme_request(request, 204, "text/plain", "");
    return;
  }
  auto webview = app.find_webview(webkit_uri_scheme_request_get_web_view(request));
  constexpr const char* kTransport = "an IPC scheme request";
  if (!invoke_key_matches(app.relay_key(), header(request, "X-Tavrin-Relay"))) {
    if (webview) webview->note_dropped_call({DroppedCall::Why::NotRelay, kTransport, {}});
    finish_scheme_request(request, 403, "text/plain; charset=utf-8", "invalid IPC call");
    return;
  }
  auto call = std::make_shared<PendingCall>();
  call->request = GObjectPtr<WebKitURISchemeRequest>::retain(request);
  if (!webview) {
    call->finish(InvokeReply::error("the web view is gone"));
    return;
  }
  if (const std::string parked = header(request, "X-Tavrin-Reply"); !parked.empty()) {
    // A raw-bytes reply of an earlier call, fetched once by the page that made it.
    auto bytes = webview->take_parked_reply(parked);
    call->finish(bytes ? InvokeReply::bytes(std::move(*bytes))
                       : InvokeReply::error("the reply is no longer there"));
    return;
  }
  auto head = read_call_head(head_of(request));
  switch (admit_head(*webview, head, kTransport, std::nullopt)) {
    case Admission::Dropped:
      finish_scheme_request(request, 403, "text/plain; charset=utf-8", "invalid IPC call");
      call->request.reset();
      return;
    case Admission::TurnOnly:
      call->finish(InvokeReply::json("null"));
      return;
    case Admission::Call:
      break;
  }
  BodyCall body{
      webview,
      std::move(head->document),
      head->number,
      std::move(*head->command),
      header(request, "X-Tavrin-Payload") == "bytes" ? InvokeBody::Kind::Bytes
                                                     : InvokeBody::Kind::Json,
      InvokeCaller{webview->window_label(), webview->label(), webview->url().value_or("")},
      [call](InvokeReply reply) { call->finish(std::move(reply)); }};
  // Room for the whole body, when its length is known: growing it would copy what was read.
  const goffset known = content_length(request);
  const std::size_t length = known > 0 ? static_cast<std::size_t>(known) : 0;
  read_call_body(app,
                 GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request)),
                 length, std::move(body));
}

}  // namespace

void register_ipc_scheme(WebKitWebContext* context, GtkApp& app) {
  webkit_web_context_register_uri_scheme(context, kIpcScheme, serve_ipc, &app, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  // Secure, so https pages may call it; CORS-enabled, so pages of any origin can read the reply.
  webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
}

}  // namespace tavrin::platform::gtk
