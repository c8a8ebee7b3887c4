/*
 * Runs a small threaded server: one thread accepts clients, and each client gets a thread of its
 * own that reads the request head, records its first line, then either refuses or copies bytes
 * both ways. Construction binds, listens and starts accepting, so the port can be used as soon as
 * the object exists. The threads share an atomic stop flag, which they look at between polls of
 * 100 ms. Destruction sets it and joins the acceptor before the tunnels.
 */
#pragma once
// An HTTP proxy on a loopback port that tunnels CONNECT requests for one host name to a loopback
// port, so that the engine reaches a fixture under a real host name without any resolver of the
// machine knowing it. Every other request is refused with 502. Every request line it was sent is
// kept, so a test can tell that no connection to a host was even tried.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/text.hpp"

namespace tavrin::e2e {

class ConnectProxy {
 public:
  ConnectProxy(std::string host, int target_port)
      : host_(std::move(host)), target_port_(target_port) {
    // If any of these steps fails, the constructor returns early, leaving port() at 0 and no
    // acceptor thread to join.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0)
      return;
    // Binding to port 0 let the kernel choose a free port; this reads back which one.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, when the port is known and every member is already initialised, since the
    // thread uses them at once.
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~ConnectProxy() {
    stop_ = true;
    // With the acceptor gone nothing adds to tunnels_ any more, so the loop below joins them all.
    // The listener is closed only after that, because the acceptor polls it.
    if (acceptor_.joinable()) acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : tunnels_) t.join();
    if (listener_ >= 0) ::close(listener_);
  }
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  std::vector<std::string> request_lines() const {
    std::lock_guard lock(lines_mutex_);
    return request_lines_;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
  }

  // Waits for `fd` to become readable, giving up when the proxy stops.
  bool readable(int fd) const {
    pollfd p{fd, POLLIN, 0};
    while (!stop_) {
      int n = ::poll(&p, 1, 100);
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
    return false;
  }

  void accept_loop() {
    while (readable(listener_)) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(mutex_);
      tunnels_.emplace_back([this, client] { serve(client); });
    }
  }

  // Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed peer
  // into an error return, where SIGPIPE would by default end the test process.
  static bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void serve(int client) {
    std::string head;
    char buffer[16384];
    // A head can arrive in pieces, so this reads until its blank line, up to about 64 KiB, or
    // until the client closes or the proxy stops.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      if (!readable(client)) break;
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(lines_mutex_);
      // Recorded before any answer is sent, so a client that has its answer finds its line in
      // request_lines(). A client that sent nothing leaves an empty line.
      request_lines_.push_back(head.substr(0, head.find("\r\n")));
    }
    // The colon ends the host name: for host "a.test", "CONNECT a.test:443" matches but "CONNECT
    // a.test.org:443" does not. The port asked for is not compared; target_port_ is used whatever
    // it is.
    const std::string wanted = "CONNECT " + host_ + ":";
    const bool ours = head.size() > wanted.size() &&
                      support::equals_ignoring_ascii_case(head.substr(0, wanted.size()), wanted);
    int upstream = ours ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    sockaddr_in target = loopback(target_port_);
    if (upstream < 0 ||
        ::connect(upstream, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      static constexpr char refused[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
      send_all(client, refused, sizeof refused - 1);
      if (upstream >= 0) ::close(upstream);
      ::close(client);
      return;
    }
    static constexpr char established[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    send_all(client, established, sizeof established - 1);
    pollfd both[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    while (!stop_) {
      int n = ::poll(both, 2, 100);
      if (n < 0 && errno != EINTR) break;
      if (n <= 0) continue;
      bool open = true;
      for (int i = 0; i < 2 && open; ++i) {
        if (!(both[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = ::recv(both[i].fd, buffer, sizeof buffer, 0);
        // 1 - i is the other end of the tunnel. A closed or failed end makes recv return 0 or
        // less, which ends the tunnel in both directions.
        open = got > 0 && send_all(both[1 - i].fd, buffer, static_cast<std::size_t>(got));
      }
      if (!open) break;
    }
    ::close(upstream);
    ::close(client);
  }

  std::string host_;
  int target_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::list<std::thread> tunnels_;
  // Separate from mutex_ because the destructor holds that one while joining tunnels, and a tunnel
  // may still need this one to record its line; a single mutex would deadlock there.
  mutable std::mutex lines_mutex_;
  std::vector<std::string> request_lines_;
};

}  // namespace tavrin::e2e
