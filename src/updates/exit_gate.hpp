#pragma once
// Once the program is asked to exit, update work winds down: downloads stop, installs that have
// not begun never begin, and only the relaunch that asked for the exit starts a child.
#include <mutex>
#include <stop_token>

#include "support/expected.hpp"

namespace tavrin::updates {

class ExitGate {
 public:
  void request() {
    std::lock_guard lock(mutex_);
    requested_ = true;
    stop_.request_stop();
  }
  std::stop_token token() const { return stop_.get_token(); }

  // Runs `start` unless an exit was requested; when it succeeds, the exit counts as requested by
  // it, so no other relaunch can start after it.
  template <class Start>
  support::Status start_exiting(Start&& start) {
    std::lock_guard lock(mutex_);
    if (requested_) return support::unexpected(std::string("the program is already quitting"));
    support::Status st = start();
    if (st) {
      requested_ = true;
      stop_.request_stop();
    }
    return st;
  }

 private:
  std::mutex mutex_;
  bool requested_ = false;
  std::stop_source stop_;
};

}  // namespace tavrin::updates
