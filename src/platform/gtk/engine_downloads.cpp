#include "platform/gtk/engine_downloads.hpp"

#include <cstdio>
#include <string>

#include "support/url.hpp"

namespace tavrin::platform::gtk {
namespace {

// Where it came from, short: a data: address may be megabytes long.
std::string source_of(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  auto url = support::url::parse_url(uri ? uri : "");
  if (!url) return "an address that does not parse";
  const auto origin = url->origin();
  if (!origin.opaque) return origin.serialize();
  return "a " + std::string(url->scheme()) + ": address";
}

// Taken before the engine's own handler, which would pick the download folder.
gboolean on_decide_destination(WebKitDownload*, gchar*, gpointer) { return TRUE; }

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  webkit_download_cancel(download);
  std::fprintf(stderr,
               "[Tavrin Desktop] refused a download from %s: files are saved only through the "
               "program's own save panel\n",
               source_of(download).c_str());
}

}  // namespace

void refuse_engine_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace tavrin::platform::gtk
