/*
 * Records opened URLs and launched argument vectors under a mutex and hands out copies, so a
 * reader never sees a list while another thread appends to it. Both calls share one pending
 * failure, which the first of them uses up.
 */
#include "platform/headless/headless_opener.hpp"

namespace tavrin::platform::headless {

Status HeadlessOpener::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  if (failure_) {
    std::string error = std::move(*failure_);
    // Moving the string out leaves the optional engaged, so without the reset later calls would
    // fail too.
    failure_.reset();
    return unexpected(std::move(error));
  }
  opened_.push_back(url);
  return {};
}

Status HeadlessOpener::launch(const std::vector<std::string>& argv) {
  std::lock_guard lock(mutex_);
  if (failure_) {
    std::string error = std::move(*failure_);
    failure_.reset();
    return unexpected(std::move(error));
  }
  launched_.push_back(argv);
  return {};
}

std::vector<std::string> HeadlessOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<std::vector<std::string>> HeadlessOpener::launched() const {
  std::lock_guard lock(mutex_);
  return launched_;
}

void HeadlessOpener::fail_next(std::string error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

}  // namespace tavrin::platform::headless
