// The program's web process extension: decides a guarded page's top-level requests before they
// are sent, by asking the UI process, which runs the page's navigation hook.
//
// The engine tells an extension nothing about which frame a request is for. A main frame's page
// URL is set when its load starts (and again after each of its redirects), before the request
// goes out, so a request for that very URL, or a redirect away from it, is the main frame's. The
// engine's own Sec-Fetch-Dest, which it sets for trustworthy origins, overrules that guess.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/gtk/web_extension/navigation_guard_protocol.hpp"

namespace {

using namespace tavrin::platform::gtk;

constexpr const char* kGuardKey = "tavrin-navigation-guard-fd";

std::string_view without_fragment(const char* uri) {
  std::string_view text = uri ? uri : "";
  return text.substr(0, text.find('#'));
}

bool is_main_frame_request(WebKitWebPage* page, WebKitURIRequest* request,
                           WebKitURIResponse* redirected) {
  const char* page_uri = webkit_web_page_get_uri(page);
  if (!page_uri) return false;
  const char* uri =
      redirected ? webkit_uri_response_get_uri(redirected) : webkit_uri_request_get_uri(request);
  if (without_fragment(uri) != without_fragment(page_uri)) return false;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* destination =
      headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  return !destination || std::strcmp(destination, "document") == 0;
}

bool ask(int fd, const char* uri) {
  const std::size_t length = std::strlen(uri);
  if (length > kMaxGuardedUrl) return false;
  while (::send(fd, uri, length, MSG_NOSIGNAL) < 0) {
    if (errno != EINTR) return false;
  }
  pollfd p{fd, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&p, 1, kGuardAnswerTimeoutMs)) < 0 && errno == EINTR) {
  }
  char answer = kRefuse;
  if (ready != 1 || ::recv(fd, &answer, 1, 0) != 1) return false;
  return answer == kAllow;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected, gpointer) {
  const int fd = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(page), kGuardKey)) - 1;
  if (fd < 0 || !is_main_frame_request(page, request, redirected)) return FALSE;
  if (!ask(fd, webkit_uri_request_get_uri(request)))
    webkit_uri_request_set_uri(request, kRefusedUrl);
  return FALSE;
}

void close_guard(gpointer data) {
  const int fd = GPOINTER_TO_INT(data) - 1;
  if (fd >= 0) ::close(fd);
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), kNavigationGuardMessage) != 0)
    return FALSE;
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  const int fd =
      fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
  if (fd >= 0) {
    // Stored off by one, so that "no guard" reads as 0.
    g_object_set_data_full(G_OBJECT(page), kGuardKey, GINT_TO_POINTER(fd + 1), close_guard);
  }
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
