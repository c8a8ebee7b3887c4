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
#include "support/url.hpp"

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
      case InvokeReply::Kind::Error:
        finish_scheme_request(request.get(), 500, "text/plain; charset=utf-8",
                              std::move(reply.data));
        break;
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

std::string command_of(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!path || *path != '/') return {};
  char* decoded = g_uri_unescape_string(path + 1, nullptr);
  if (!decoded) return {};
  std::string command = decoded;
  g_free(decoded);
  return command;
}

// The Origin header the engine sends for a call made by the top-level document at `page_url`.
// The engine gives a page of a non-special scheme with a host (the program's own pages) a tuple
// origin, where the URL standard would make it opaque; everything else follows the standard.
std::optional<std::string> top_frame_origin(const std::string& page_url) {
  auto url = support::url::parse_url(page_url);
  if (!url) return std::nullopt;
  auto origin = url->origin();
  if (!origin.opaque) return origin.serialize();
  auto host = url->host();
  if (url->is_special() || !host || host->empty()) return "null";
  std::string text = std::string(url->scheme()) + "://" + std::string(*host);
  if (auto port = url->port()) text += ":" + std::to_string(*port);
  return text;
}

// Only the top-level document gets the page-side entry, but a frame that learnt the key could
// still post here: the engine names the calling document in the Origin header, while the web
// view only knows its top-level page. A call whose origin is not the top page's is refused.
bool called_by_top_frame(WebKitURISchemeRequest* request, const std::string& page_url) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* sent = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  auto expected = top_frame_origin(page_url);
  return sent && expected && *expected == sent;
}

// "<document> <number>", the call's place among its page's calls.
bool read_call_place(const std::string& text, std::string& document, std::uint64_t& number) {
  const auto space = text.find(' ');
  if (space == std::string::npos || space == 0 || space + 1 == text.size()) return false;
  number = 0;
  for (std::size_t i = space + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9' || number > (UINT64_MAX - 9) / 10) return false;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  document = text.substr(0, space);
  return true;
}

void serve_ipc(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<GtkApp*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && g_ascii_strcasecmp(method, "OPTIONS") == 0) {
    // The engine does not preflight this scheme today; answer one anyway should it start to.
    finish_scheme_request(request, 204, "text/plain", "");
    return;
  }
  auto call = std::make_shared<PendingCall>();
  call->request = GObjectPtr<WebKitURISchemeRequest>::retain(request);

  std::string command = command_of(request);
  auto webview = app.find_webview(webkit_uri_scheme_request_get_web_view(request));
  if (!invoke_key_matches(app.invoke_key(), header(request, "X-Tavrin-Invoke-Key"))) {
    // The relay gives a refused request no reply.
    if (webview)
      webview->note_dropped_call({DroppedCall::Why::WrongKey, "an IPC scheme request", {}});
    finish_scheme_request(request, 403, "text/plain; charset=utf-8", "invalid IPC call");
    call->request.reset();
    return;
  }
  if (!webview) {
    call->finish(InvokeReply::error("invalid IPC call"));
    return;
  }
  if (const std::string parked = header(request, "X-Tavrin-Reply"); !parked.empty()) {
    // A raw-bytes reply of an earlier call, fetched once by the page that made it.
    auto bytes = called_by_top_frame(request, webview->url().value_or(""))
                     ? webview->take_parked_reply(parked)
                     : std::nullopt;
    call->finish(bytes ? InvokeReply::bytes(std::move(*bytes))
                       : InvokeReply::error("the reply is no longer there"));
    return;
  }
  if (command.empty()) {
    call->finish(InvokeReply::error("missing command"));
    return;
  }

  InvokeCaller caller{webview->window_label(), webview->label(), webview->url().value_or("")};
  if (!called_by_top_frame(request, caller.url)) {
    call->finish(InvokeReply::error("Command " + command + " not allowed by ACL"));
    return;
  }
  std::string document;
  std::uint64_t number = 0;
  if (!read_call_place(header(request, "X-Tavrin-Call"), document, number)) {
    call->finish(InvokeReply::error("invalid IPC call"));
    return;
  }

  BodyCall body{webview,
                std::move(document),
                number,
                std::move(command),
                header(request, "X-Tavrin-Payload") == "bytes" ? InvokeBody::Kind::Bytes
                                                               : InvokeBody::Kind::Json,
                std::move(caller),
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
