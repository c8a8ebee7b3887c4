#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifications.hpp"

namespace tavrin::platform::headless {

// A notification service in memory. Plain notifications are recorded; a click-through one waits
// until the test clicks, dismisses or fails it.
class HeadlessNotifier final : public Notifier {
 public:
  Status show(const Notification& notification) override;
  Status set_application(std::string_view identifier) override;
  Result<NotificationAnswer> send_and_wait(const Notification& notification) override;

  struct Sent {
    Notification notification;
    bool clickable = false;
    // Set once the test answered it.
    std::optional<Result<NotificationAnswer>> answer;
  };
  // Every notification so far, plain and click-through, in order.
  std::vector<Sent> sent() const;
  std::vector<std::string> applications() const;
  // Click-through notifications still waiting for the user.
  std::size_t waiting() const;
  // Waits until `count` click-through notifications have been sent; answers whether they were.
  bool wait_for_clickable(std::size_t count,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

  // The user's answer to the `index`-th notification (counted among all sent ones); a click may
  // come with the service's activation token.
  void click(std::size_t index, std::string activation_token = {});
  void dismiss(std::size_t index);
  // The next show or send fails with `error` (a send fails before anything is shown).
  void fail_next_show(std::string error);
  void fail_next_send(std::string error);
  // Dismisses every waiting notification and every later one, so no thread stays blocked.
  void shut_down();

 private:
  void answer(std::size_t index, Result<NotificationAnswer> response);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Sent> sent_;
  std::vector<std::string> applications_;
  std::optional<std::string> show_failure_;
  std::optional<std::string> send_failure_;
  bool shut_down_ = false;
};

}  // namespace tavrin::platform::headless
