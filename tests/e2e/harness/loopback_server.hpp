#pragma once
// An HTTP server on a loopback port that serves from a thread of its own until it goes away. The
// routes are set before it listens, so no request races their registration.
#include <httplib.h>

#include <functional>
#include <thread>

namespace tavrin::e2e {

class LoopbackServer {
 public:
  LoopbackServer(int port, const std::function<void(httplib::Server&)>& routes) {
    routes(server_);
    bound_ = server_.bind_to_port("127.0.0.1", port);
    if (bound_) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LoopbackServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool bound() const { return bound_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  bool bound_ = false;
};

}  // namespace tavrin::e2e
