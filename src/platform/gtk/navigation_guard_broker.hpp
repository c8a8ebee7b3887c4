#pragma once
// The UI side of the navigation guard: the socket that the extension of every web process
// connects to as the process starts, and the answers to the questions it asks about the
// top-level requests of its pages (see web_extension/navigation_guard_protocol.hpp).
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/result.hpp"

namespace tavrin::platform::gtk {

class GtkApp;

class NavigationGuardBroker {
 public:
  explicit NavigationGuardBroker(GtkApp& app);
  ~NavigationGuardBroker();
  NavigationGuardBroker(const NavigationGuardBroker&) = delete;
  NavigationGuardBroker& operator=(const NavigationGuardBroker&) = delete;

  // Listens in the program's private runtime folder, and hands every web process that `context`
  // starts from now on its guard, the engine's sandbox included. Without the extension, or when
  // the socket cannot be made, the guard is unavailable: a line on standard error says so, and
  // guarded views then fail closed. The socket goes when the broker does.
  void start(WebKitWebContext* context, bool extension_found);
  bool available() const { return listener_ >= 0; }
  // A start page of a view: what a web process whose guard fails may still load.
  void note_start_page(const std::string& url) { start_pages_.insert(url); }
  // Some view's address changed: a question waiting for the view that loads its URL may find it.
  void retry_waiting();

 private:
  struct Question {
    std::uint64_t page_id = 0;
    std::string url;
  };
  struct Connection {
    NavigationGuardBroker* broker = nullptr;
    int fd = -1;
    guint source = 0;
    bool greeted = false;
    std::optional<Question> waiting;
    guint timer = 0;
  };

  static gboolean on_listener(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_connection(gint fd, GIOCondition condition, gpointer data);
  static gboolean on_waited_too_long(gpointer data);
  static void on_initialize_web_extensions(WebKitWebContext* context, gpointer self);
  // Binds the socket in `runtime`, and answers it listening.
  Result<int> listen_in(const Result<std::filesystem::path>& runtime);
  // Answers the question once the asking page's view is known; false while it is not.
  bool try_answer(Connection& connection);
  void answer(Connection& connection, bool allowed);
  void drop(Connection& connection);

  GtkApp& app_;
  WebKitWebContext* context_ = nullptr;
  int listener_ = -1;
  guint listener_source_ = 0;
  std::filesystem::path socket_path_;
  std::string secret_;
  std::set<std::string> start_pages_;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace tavrin::platform::gtk
