#include "platform/gtk/navigation_guard_broker.hpp"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_webview.hpp"
#include "platform/gtk/invoke_key.hpp"
#include "platform/gtk/web_extension/navigation_guard_protocol.hpp"

namespace tavrin::platform::gtk {
namespace fs = std::filesystem;
namespace {

constexpr auto kReadable = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR);

// Only a process of our own user may ask at all; the secret then tells our extension apart.
bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

bool home_resolves() {
  char* home = ::realpath(g_get_home_dir(), nullptr);
  const bool resolves = home != nullptr;
  std::free(home);
  return resolves;
}

}  // namespace

NavigationGuardBroker::NavigationGuardBroker(GtkApp& app) : app_(app) {}

NavigationGuardBroker::~NavigationGuardBroker() {
  if (context_) g_signal_handlers_disconnect_by_data(context_, this);
  for (auto& connection : connections_) {
    if (connection->timer) g_source_remove(connection->timer);
    if (connection->source) g_source_remove(connection->source);
    ::close(connection->fd);
  }
  if (listener_source_) g_source_remove(listener_source_);
  if (listener_ >= 0) {
    ::close(listener_);
    ::unlink(socket_path_.c_str());
  }
}

void NavigationGuardBroker::start(WebKitWebContext* context, bool extension_found) {
  context_ = context;
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions),
                   this);
  if (!extension_found) {
    std::fprintf(stderr,
                 "[Tavrin Desktop] navigation guard not found; guarded web views load only their "
                 "start pages\n");
    return;
  }
  auto listener = listen_in(app_.paths().runtime);
  // A runtime folder that cannot hold the socket (read-only, full): the state folder's "run",
  // which serves when there is no runtime folder, is the user's own as well.
  if (const auto& state = app_.paths().state; !listener && state) {
    const fs::path fallback = *state / "run";
    if (auto moved = listen_in(fallback)) {
      std::fprintf(stderr, "[Tavrin Desktop] navigation guard listens in %s: %s\n",
                   fallback.c_str(), listener.error().c_str());
      listener = std::move(moved);
    }
  }
  if (!listener) {
    std::fprintf(stderr,
                 "[Tavrin Desktop] navigation guard unavailable: %s; guarded web views load only "
                 "their start pages\n",
                 listener.error().c_str());
    return;
  }
  // A web process in the engine's sandbox has a network namespace of its own, which no abstract
  // socket reaches; it sees this one path. Before the first web process starts, as the engine
  // asks. The engine's check of the path reads the home folder's real path and crashes when there
  // is none; a sandboxed process then cannot connect, and fails closed.
  if (home_resolves()) webkit_web_context_add_path_to_sandbox(context, socket_path_.c_str(), TRUE);
  secret_ = generate_invoke_key();
  listener_ = *listener;
  listener_source_ = g_unix_fd_add(listener_, kReadable, &NavigationGuardBroker::on_listener, this);
}

Result<int> NavigationGuardBroker::listen_in(const Result<fs::path>& runtime) {
  if (!runtime) return unexpected(runtime.error());
  // A folder only the user can enter: no one else can even reach the socket to try the secret.
  const fs::path folder = *runtime / "guard";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return unexpected("cannot create " + folder.string() + ": " + ec.message());
  if (::chmod(folder.c_str(), 0700) != 0)
    return unexpected("cannot make " + folder.string() + " private: " + std::strerror(errno));
  const fs::path path = folder / "navigation.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path)
    return unexpected("the socket path " + path.string() + " is too long");
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  ::unlink(path.c_str());  // left by a run that was killed
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    std::string error = "cannot listen on " + path.string() + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return unexpected(std::move(error));
  }
  socket_path_ = path;
  return fd;
}

void NavigationGuardBroker::on_initialize_web_extensions(WebKitWebContext* context, gpointer self) {
  auto& broker = *static_cast<NavigationGuardBroker*>(self);
  GVariantBuilder pages;
  g_variant_builder_init(&pages, G_VARIANT_TYPE("as"));
  for (const auto& page : broker.start_pages_) g_variant_builder_add(&pages, "s", page.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new(kGuardUserDataType, broker.socket_path_.c_str(),
                             broker.secret_.c_str(), &pages));
}

gboolean NavigationGuardBroker::on_listener(gint fd, GIOCondition condition, gpointer self) {
  auto& broker = *static_cast<NavigationGuardBroker*>(self);
  if (!(condition & G_IO_IN)) return G_SOURCE_CONTINUE;
  for (;;) {
    const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) break;
    if (!same_user(client)) {
      ::close(client);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->broker = &broker;
    connection->fd = client;
    connection->source =
        g_unix_fd_add(client, kReadable, &NavigationGuardBroker::on_connection, connection.get());
    broker.connections_.push_back(std::move(connection));
  }
  return G_SOURCE_CONTINUE;
}

gboolean NavigationGuardBroker::on_connection(gint fd, GIOCondition condition, gpointer data) {
  auto& connection = *static_cast<Connection*>(data);
  auto& broker = *connection.broker;
  if (condition & G_IO_IN) {
    // One packet is one greeting or one question; longer ones than the extension sends are
    // refused.
    std::string packet(sizeof(std::uint64_t) + kMaxGuardedUrl + 1, '\0');
    const ssize_t n = ::recv(fd, packet.data(), packet.size(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (n > 0) {
      packet.resize(static_cast<std::size_t>(n));
      if (!connection.greeted) {
        if (invoke_key_matches(broker.secret_, packet)) {
          connection.greeted = true;
          broker.answer(connection, true);
          return G_SOURCE_CONTINUE;
        }
      } else if (!connection.waiting && packet.size() > sizeof(std::uint64_t) &&
                 packet.size() <= sizeof(std::uint64_t) + kMaxGuardedUrl &&
                 packet.find('\0', sizeof(std::uint64_t)) == std::string::npos) {
        Question question;
        std::memcpy(&question.page_id, packet.data(), sizeof question.page_id);
        question.url = packet.substr(sizeof question.page_id);
        connection.waiting = std::move(question);
        if (!broker.try_answer(connection))
          connection.timer = g_timeout_add(kGuardPlaceTimeoutMs,
                                           &NavigationGuardBroker::on_waited_too_long, &connection);
        return G_SOURCE_CONTINUE;
      }
    }
  }
  // The web process went away, or broke the protocol.
  connection.source = 0;
  broker.drop(connection);
  return G_SOURCE_REMOVE;
}

gboolean NavigationGuardBroker::on_waited_too_long(gpointer data) {
  auto& connection = *static_cast<Connection*>(data);
  connection.timer = 0;
  connection.waiting.reset();
  connection.broker->answer(connection, false);
  return G_SOURCE_REMOVE;
}

bool NavigationGuardBroker::try_answer(Connection& connection) {
  const Question& question = *connection.waiting;
  std::shared_ptr<GtkWebView> asker;
  for (const auto& v : app_.webviews()) {
    auto view = std::static_pointer_cast<GtkWebView>(v);
    if (view->native() && webkit_web_view_get_page_id(view->native()) == question.page_id) {
      asker = view;
      break;
    }
  }
  if (!asker) {
    // A page the engine made in a new process for a navigation has an identifier of its own
    // until it commits: it belongs to the view that is loading its URL, a guarded one first.
    for (const auto& v : app_.webviews()) {
      auto view = std::static_pointer_cast<GtkWebView>(v);
      if (!view->loads(question.url)) continue;
      if (!asker || (view->guarded() && !asker->guarded())) asker = view;
    }
  }
  if (!asker) return false;
  if (connection.timer) g_source_remove(std::exchange(connection.timer, 0));
  const std::string url = std::move(connection.waiting->url);
  connection.waiting.reset();
  answer(connection, asker->answer_guard_question(url));
  return true;
}

void NavigationGuardBroker::retry_waiting() {
  for (auto& connection : connections_)
    if (connection->waiting) try_answer(*connection);
}

void NavigationGuardBroker::answer(Connection& connection, bool allowed) {
  const char byte = allowed ? kAllow : kRefuse;
  // The extension waits for this one byte, so the socket has room for it; when its process is
  // gone the send fails, and the hang-up that follows drops the connection.
  (void)::send(connection.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void NavigationGuardBroker::drop(Connection& connection) {
  if (connection.timer) g_source_remove(connection.timer);
  if (connection.source) g_source_remove(connection.source);
  ::close(connection.fd);
  std::erase_if(connections_, [&](const auto& c) { return c.get() == &connection; });
}

}  // namespace tavrin::platform::gtk
