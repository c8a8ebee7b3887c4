#pragma once
// A loopback stand-in for the web application on its fixed port: every path answers one page.
// Include in a test that links cpp-httplib.
#include <httplib.h>

#include <string>
#include <thread>

namespace tavrin::e2e {

class StandIn {
 public:
  explicit StandIn(std::string page) : page_(std::move(page)) {
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(page_, "text/html; charset=utf-8");
    });
    bound_ = server_.bind_to_port("127.0.0.1", 3001);
    if (bound_) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~StandIn() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  bool bound() const { return bound_; }

 private:
  std::string page_;
  httplib::Server server_;
  std::thread thread_;
  bool bound_ = false;
};

}  // namespace tavrin::e2e
