/*
 * Opens URLs with the desktop's default handler and starts programs from an argument vector. A URL
 * is either opened on the calling thread, with a failure returned as a Status, or handed to the
 * default main context, where a failure is only written to standard error. The opener keeps no
 * state between calls.
 */
#include "platform/gtk/gtk_opener.hpp"

#include <gio/gio.h>

#include <cstdio>

namespace tavrin::platform::gtk {
namespace {

// Takes over the error and frees it, so callers must not touch it afterwards.
Status take_error(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  g_clear_error(&error);
  return unexpected(std::move(text));
}

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  gchar* url = static_cast<gchar*>(data);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    std::fprintf(stderr, "[Tavrin Desktop] failed to open %s: %s\n", url,
                 error && error->message ? error->message : "no handler");
    g_clear_error(&error);
  }
  g_free(url);
}

// The copied URL travels on to on_launched, which frees it, so it must not be freed here.
gboolean start_launch(gpointer data) {
  g_app_info_launch_default_for_uri_async(static_cast<const gchar*>(data), nullptr, nullptr,
                                          &on_launched, data);
  return G_SOURCE_REMOVE;
}

class GtkOpener final : public Opener {
 public:
  Status open_url(const std::string& url) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
      return take_error(error, "could not open the URL");
    return {};
  }

  void open_url_detached(const std::string& url) override {
    // Started from the main context, whose loop delivers the outcome whatever thread asks.
    g_main_context_invoke(nullptr, &start_launch, g_strdup(url.c_str()));
  }

  Status launch(const std::vector<std::string>& argv) override {
    if (argv.empty()) return unexpected(std::string("no program to launch"));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow the strings of argv, which outlive the g_spawn_async call; the null at
    // the end marks where the vector stops.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    GError* error = nullptr;
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL);
    if (!g_spawn_async(nullptr, args.data(), nullptr, flags, nullptr, nullptr, nullptr, &error))
      return take_error(error, "could not start the program");
    return {};
  }
};

}  // namespace

std::shared_ptr<Opener> make_gtk_opener() { return std::make_shared<GtkOpener>(); }

}  // namespace tavrin::platform::gtk
