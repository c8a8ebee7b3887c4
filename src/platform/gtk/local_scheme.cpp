#include <string>

#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/scheme_response.hpp"
#include "platform/gtk/schemes.hpp"

namespace tavrin::platform::gtk {
namespace {

void serve_local(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<GtkApp*>(data);
  const auto& handler = app.config().local_scheme;
  std::optional<LocalResponse> answer;
  if (handler) answer = handler(webkit_uri_scheme_request_get_uri(request));
  if (!answer) {
    finish_scheme_request(request, 404, "text/plain; charset=utf-8", "Not Found");
    return;
  }
  std::string type =
      answer->content_type.empty() ? "application/octet-stream" : answer->content_type;
  // Without a charset the engine decodes text as Latin-1; the program's pages are UTF-8.
  if ((type.starts_with("text/") || type == "image/svg+xml") &&
      type.find("charset") == std::string::npos) {
    type += "; charset=utf-8";
  }
  finish_scheme_request(request, 200, type.c_str(), std::move(answer->body));
}

}  // namespace

void register_local_scheme(WebKitWebContext* context, GtkApp& app) {
  webkit_web_context_register_uri_scheme(context, kLocalScheme, serve_local, &app, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  // Secure and CORS-enabled, so that module scripts load from it.
  webkit_security_manager_register_uri_scheme_as_secure(security, kLocalScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kLocalScheme);
}

}  // namespace tavrin::platform::gtk
