#include <libsoup/soup.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_webview.hpp"
#include "platform/gtk/invoke_key.hpp"
#include "platform/gtk/ipc_calls.hpp"
#include "platform/gtk/scheme_response.hpp"
#include "platform/gtk/schemes.hpp"
#include "support/url.hpp"

namespace tavrin::platform::gtk {
namespace {

constexpr gsize kFirstChunk = 64 * 1024;
// A body is read at most this much at a time.
constexpr gsize kMostPerRead = 1024 * 1024;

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

// A call's body, read on a worker thread straight into the string handed to the program. The
// engine gives no length for most bodies, so the string grows as it fills, and each growth copies
// what was read: for a large body, copies that would hold the main loop for tens of milliseconds.
// The worker touches only `stream` and `body`; everything else is the main thread's.
struct BodyRead {
  GtkApp* app;
  std::weak_ptr<GtkWebView> view;
  std::shared_ptr<PendingCall> call;
  GObjectPtr<GInputStream> stream;
  std::string document;
  std::uint64_t number = 0;
  std::string command;
  InvokeBody body;
  InvokeCaller caller;
  gsize length = 0;  // from Content-Length, when the engine gives one
};

// The body is in: the call takes its turn among the page's calls.
void deliver(std::unique_ptr<BodyRead> read) {
  auto view = read->view.lock();
  if (!view || !view->alive()) {
    read->call->finish(InvokeReply::error("the web view is gone"));
    return;
  }
  auto call = read->call;
  auto responder = main_thread_responder(
      *read->app, [call](InvokeReply reply) { call->finish(std::move(reply)); });
  view->deliver_call(read->document, read->number,
                     Invoke{std::move(read->command), std::move(read->body),
                            std::move(read->caller), std::move(responder)});
}

// Asks for huge pages where the kernel hands them out on request: a large body then takes far
// fewer page faults to fill, and is freed in a fraction of the time when the command drops it,
// which it does on the main thread.
void advise_huge_pages(char* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (at + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (at + size) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Moves what was read into a buffer of `size` bytes, advised before anything touches it.
void grow(std::string& buffer, std::size_t filled, std::size_t size) {
  std::string next;
  next.reserve(size);
  advise_huge_pages(next.data(), next.capacity());
  next.append(buffer, 0, filled);
  next.resize(size);
  buffer.swap(next);
}

void read_body(GTask* task, gpointer, gpointer data, GCancellable* cancel) {
  auto& read = *static_cast<BodyRead*>(data);
  std::string& buffer = read.body.data;
  gsize filled = 0;
  for (;;) {
    if (filled == buffer.size()) {
      // A known length in one piece, with room for the read that finds the end; else doubling.
      grow(buffer, filled,
           filled == 0 && read.length > 0 ? read.length + 1 : std::max(kFirstChunk, 2 * filled));
    }
    GError* error = nullptr;
    const gssize got =
        g_input_stream_read(read.stream.get(), buffer.data() + filled,
                            std::min(buffer.size() - filled, kMostPerRead), cancel, &error);
    if (got < 0) {
      g_task_return_error(task, error);
      return;
    }
    if (got == 0) break;
    filled += static_cast<gsize>(got);
  }
  buffer.resize(filled);
  g_task_return_boolean(task, TRUE);
}

void on_body_read(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
  GError* error = nullptr;
  if (g_task_propagate_boolean(G_TASK(result), &error)) {
    deliver(std::move(read));
    return;
  }
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  std::string text = error->message;
  g_error_free(error);
  // A cancelled read means the app is going away: leave everything alone.
  if (cancelled) return;
  // Its turn passes, so that the page's later calls go on.
  read->call->finish(InvokeReply::error("could not read the call's body: " + text));
  if (auto view = read->view.lock()) view->skip_call(read->document, read->number);
}

void start_body_read(std::unique_ptr<BodyRead> read) {
  BodyRead* raw = read.release();
  GTask* task = g_task_new(nullptr, raw->app->ipc_cancellable(), on_body_read, raw);
  g_task_set_task_data(task, raw, nullptr);
  g_task_run_in_thread(task, read_body);
  g_object_unref(task);
}

std::string header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return value ? value : "";
}

// Room made up front for a body of a known length; a larger one grows as it is read.
constexpr goffset kMostReserved = goffset{1} << 32;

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

  auto read = std::make_unique<BodyRead>();
  read->app = &app;
  read->view = webview;
  read->call = call;
  read->document = std::move(document);
  read->number = number;
  read->command = std::move(command);
  read->caller = std::move(caller);
  read->body.kind = header(request, "X-Tavrin-Payload") == "bytes" ? InvokeBody::Kind::Bytes
                                                                   : InvokeBody::Kind::Json;
  read->stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  // Room for the whole body, when its length is known: growing it would copy what was read.
  if (auto length = content_length(request); length > 0 && length <= kMostReserved)
    read->length = static_cast<gsize>(length);
  if (!read->stream) {
    deliver(std::move(read));
    return;
  }
  start_body_read(std::move(read));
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
