#pragma once
// A loopback HTTP server for as long as a test needs it: add routes to `http`, then start() on the
// test's fixed port. Include it only where cpp-httplib is linked.
#include <httplib.h>

#include <thread>

namespace tavrin::e2e {

class LoopbackServer {
 public:
  LoopbackServer() = default;
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() {
    http.stop();
    if (thread_.joinable()) thread_.join();
  }

  // False when the port is taken.
  bool start(int port) {
    if (!http.bind_to_port("127.0.0.1", port)) return false;
    thread_ = std::thread([this] { http.listen_after_bind(); });
    return true;
  }

  httplib::Server http;

 private:
  std::thread thread_;
};

}  // namespace tavrin::e2e
