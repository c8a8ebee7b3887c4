#pragma once
// An HTTP server on a loopback port that serves from a thread of its own until it goes away. The
// routes are set before it listens, so no request races their registration: either pass them to
// the constructor, or add them to `http` and then start() it.
#include <httplib.h>

#include <functional>
#include <thread>

namespace tavrin::e2e {

class LoopbackServer {
 public:
  LoopbackServer() = default;
  LoopbackServer(int port, const std::function<void(httplib::Server&)>& routes) {
    routes(http);
    start(port);
  }
  ~LoopbackServer() {
    http.stop();
    if (thread_.joinable()) thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // False when the port is taken.
  bool start(int port) {
    bound_ = http.bind_to_port("127.0.0.1", port);
    if (bound_) thread_ = std::thread([this] { http.listen_after_bind(); });
    return bound_;
  }
  bool bound() const { return bound_; }

  httplib::Server http;

 private:
  std::thread thread_;
  bool bound_ = false;
};

}  // namespace tavrin::e2e
