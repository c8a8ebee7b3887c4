/*
 * Records notifications in memory and blocks each click-through sender until its answer arrives.
 * send_and_wait() appends an unanswered entry and sleeps on the condition variable; click(),
 * dismiss() or shut_down(), called from another thread, fills in the answer and wakes it. One
 * mutex guards all the state. Entries are never removed, so an index stays valid for as long as
 * the notifier lives.
 */
#include "platform/headless/headless_notifications.hpp"

#include <utility>

namespace tavrin::platform::headless {

Status HeadlessNotifier::show(const Notification& notification) {
  std::lock_guard lock(mutex_);
  if (show_failure_) {
    std::string error = std::move(*show_failure_);
    show_failure_.reset();
    return unexpected(std::move(error));
  }
  // Stored as already answered, so waiting() does not count it and a later click on it is ignored.
  sent_.push_back({notification, false, Result<NotificationAnswer>(NotificationAnswer{})});
  changed_.notify_all();
  return {};
}

Status HeadlessNotifier::set_application(std::string_view identifier) {
  std::lock_guard lock(mutex_);
  applications_.emplace_back(identifier);
  return {};
}

Result<NotificationAnswer> HeadlessNotifier::send_and_wait(const Notification& notification) {
  std::unique_lock lock(mutex_);
  if (send_failure_) {
    std::string error = std::move(*send_failure_);
    send_failure_.reset();
    return unexpected(std::move(error));
  }
  const std::size_t index = sent_.size();
  sent_.push_back({notification, true, std::nullopt});
  // After shut_down() nobody may be left to answer, so the entry is dismissed here and the wait
  // below returns at once.
  if (shut_down_) sent_[index].answer = NotificationAnswer{};
  changed_.notify_all();
  // The entry is looked up by index each time, because another send can reallocate sent_ while the
  // wait has released the lock. The predicate also sends the thread back to sleep when the wakeup
  // was for another entry.
  changed_.wait(lock, [&] { return sent_[index].answer.has_value(); });
  return *sent_[index].answer;
}

std::vector<HeadlessNotifier::Sent> HeadlessNotifier::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<std::string> HeadlessNotifier::applications() const {
  std::lock_guard lock(mutex_);
  return applications_;
}

std::size_t HeadlessNotifier::waiting() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& sent : sent_) count += sent.answer ? 0 : 1;
  return count;
}

bool HeadlessNotifier::wait_for_clickable(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    // Answered entries count too, so this is the total sent so far, not the number still waiting.
    std::size_t clickable = 0;
    for (const auto& sent : sent_) clickable += sent.clickable ? 1 : 0;
    return clickable >= count;
  });
}

void HeadlessNotifier::answer(std::size_t index, Result<NotificationAnswer> response) {
  std::lock_guard lock(mutex_);
  // The first answer stays; an index out of range is ignored.
  if (index >= sent_.size() || sent_[index].answer) return;
  sent_[index].answer = std::move(response);
  changed_.notify_all();
}

void HeadlessNotifier::click(std::size_t index, std::string activation_token) {
  answer(index, NotificationAnswer{NotificationResponse::Clicked, std::move(activation_token)});
}

void HeadlessNotifier::dismiss(std::size_t index) { answer(index, NotificationAnswer{}); }

void HeadlessNotifier::fail_next_show(std::string error) {
  std::lock_guard lock(mutex_);
  show_failure_ = std::move(error);
}

void HeadlessNotifier::fail_next_send(std::string error) {
  std::lock_guard lock(mutex_);
  send_failure_ = std::move(error);
}

void HeadlessNotifier::shut_down() {
  std::lock_guard lock(mutex_);
  shut_down_ = true;
  for (auto& sent : sent_) {
    if (!sent.answer) sent.answer = NotificationAnswer{};
  }
  changed_.notify_all();
}

}  // namespace tavrin::platform::headless
