// The navigation guard of the web process extension: decides the top-level requests of guarded
// pages before they are sent, by asking the UI process, which runs the page's navigation hook.
//
// Each web process connects to the UI process's guard socket as it starts, so a process that
// replaces a crashed one, or one the engine swaps in for a navigation, is guarded from its first
// request; a sandboxed one reaches the socket through the path the program handed the sandbox.
// When that fails, the process fails closed: only the program's start pages load.
//
// The engine tells an extension nothing about which frame a request is for. A main frame's page
// URL is set when its load starts (and again after each of its redirects), before the request
// goes out, so a request for that very URL, or a redirect away from it, is the main frame's. The
// engine's own Sec-Fetch-Dest, which it sets for trustworthy origins, overrules that guess.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/web_extension/navigation_guard.hpp"
#include "platform/gtk/web_extension/navigation_guard_protocol.hpp"

namespace {

using namespace tavrin::platform::gtk;

struct Guard {
  int fd = -1;
  std::vector<std::string> start_pages;
};

Guard& guard() {
  static Guard g;
  return g;
}

std::string_view without_fragment(const char* uri) {
  std::string_view text = uri ? uri : "";
  return text.substr(0, text.find('#'));
}

void fail_closed(const char* why) {
  std::fprintf(stderr,
               "[Tavrin Desktop] navigation guard unavailable in a web process (%s); only the "
               "start pages load there\n",
               why);
  if (guard().fd >= 0) ::close(guard().fd);
  guard().fd = -1;
}

bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  return ready == 1;
}

bool send_packet(int fd, const void* data, std::size_t size) {
  while (::send(fd, data, size, MSG_NOSIGNAL) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Connects to the UI process's socket and says the secret; true once the UI process took it.
bool connect_guard(const char* path, const char* secret) {
  const std::size_t length = std::strlen(path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (length == 0 || length + 1 > sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path, length + 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  guard().fd = fd;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  if (!send_packet(fd, secret, std::strlen(secret))) return false;
  char answer = kRefuse;
  return wait_readable(fd, kGuardAnswerTimeoutMs) && ::recv(fd, &answer, 1, 0) == 1 &&
         answer == kAllow;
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

bool is_start_page(const char* uri) {
  for (const auto& page : guard().start_pages)
    if (without_fragment(page.c_str()) == without_fragment(uri)) return true;
  return false;
}

bool ask(std::uint64_t page_id, const char* uri) {
  const std::size_t length = std::strlen(uri);
  if (length > kMaxGuardedUrl) return false;
  if (guard().fd < 0) return is_start_page(uri);
  std::string packet(sizeof page_id, '\0');
  std::memcpy(packet.data(), &page_id, sizeof page_id);
  packet.append(uri, length);
  char answer = kRefuse;
  if (!send_packet(guard().fd, packet.data(), packet.size()) ||
      !wait_readable(guard().fd, kGuardAnswerTimeoutMs) || ::recv(guard().fd, &answer, 1, 0) != 1) {
    fail_closed("the program stopped answering");
    return is_start_page(uri);
  }
  return answer == kAllow;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected, gpointer) {
  if (!is_main_frame_request(page, request, redirected)) return FALSE;
  if (!ask(webkit_web_page_get_id(page), webkit_uri_request_get_uri(request)))
    webkit_uri_request_set_uri(request, kRefusedUrl);
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

}  // namespace

namespace tavrin::platform::gtk {

void start_navigation_guard(WebKitWebExtension* extension, GVariant* data) {
  // Before any page exists, so that none of them loads unguarded.
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE(kGuardUserDataType))) {
    fail_closed("no guard was handed over");
    return;
  }
  gchar* path = nullptr;
  gchar* secret = nullptr;
  GVariantIter* pages = nullptr;
  g_variant_get(data, kGuardUserDataType, &path, &secret, &pages);
  for (const char* page = nullptr; g_variant_iter_next(pages, "&s", &page);)
    guard().start_pages.emplace_back(page);
  g_variant_iter_free(pages);
  if (!connect_guard(path, secret)) fail_closed("the program's guard socket did not answer");
  g_free(path);
  g_free(secret);
}

}  // namespace tavrin::platform::gtk
