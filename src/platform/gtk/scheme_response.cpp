/*
 * Answers a custom-scheme request from a string held in memory. The body passes without a copy
 * from string to GBytes to input stream to response, each stage keeping the one before it alive.
 * Status, content type and the CORS headers are then set, and finishing the request comes last.
 */
#include "platform/gtk/scheme_response.hpp"

#include <libsoup/soup.h>

#include <memory>

#include "platform/gtk/gobject_ptr.hpp"

namespace tavrin::platform::gtk {
namespace {

const char* reason_for(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    // A status without a case gets this phrase while its number is still sent unchanged, so a new
    // status needs a case of its own.
    default:
      return "Internal Server Error";
  }
}

GBytes* bytes_owning(std::string body) {
  // The string moves to the heap before its data pointer is taken: a short text can lie inside the
  // string object itself, and its address would change with a later move. The free function gets
  // the string, not the characters.
  auto owned = std::make_unique<std::string>(std::move(body));
  const char* data = owned->data();
  gsize size = owned->size();
  return g_bytes_new_with_free_func(
      data, size,
      [](gpointer text) { std::unique_ptr<std::string>(static_cast<std::string*>(text)); },
      owned.release());
}

}  // namespace

void finish_scheme_request(WebKitURISchemeRequest* request, int status, const char* content_type,
                           std::string body) {
  // Read before the move below, which leaves the body's length unspecified.
  auto size = static_cast<gint64>(body.size());
  GBytes* bytes = bytes_owning(std::move(body));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference to the bytes.
  g_bytes_unref(bytes);
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status),
                                        reason_for(status));
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Headers set here replace the response's own, its content type included.
  soup_message_headers_replace(headers, "Content-Type", content_type);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  // A page's custom request header missing from this list would fail a CORS preflight.
  soup_message_headers_append(headers, "Access-Control-Allow-Headers",
                              "X-Tavrin-Relay, X-Tavrin-Head, X-Tavrin-Payload, X-Tavrin-Reply, "
                              "Content-Type");
  soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST, GET, OPTIONS");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace tavrin::platform::gtk
