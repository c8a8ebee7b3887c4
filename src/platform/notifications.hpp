#pragma once
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/result.hpp"

namespace tavrin::platform {

// How the user answered a click-through notification.
enum class NotificationResponse {
  Clicked,    // the notification itself (its default action)
  Dismissed,  // closed, expired, another action: nothing to do
};

struct NotificationAnswer {
  NotificationResponse response = NotificationResponse::Dismissed;
  // What the service handed over with a click for raising a window on the user's behalf (on
  // desktops that refuse focus to a window that merely asks); empty when it sent none.
  std::string activation_token;
};

// The system notification service. Registered as app state by the backend at start-up; callable
// from any thread.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Posts a plain notification at once; answers the service's error text when it refused.
  virtual Status show(const Notification& notification) = 0;
  // Names the application that later notifications are sent for (its desktop entry).
  virtual Status set_application(std::string_view identifier) = 0;
  // Posts a notification that can be clicked and blocks the calling thread until the user answers
  // it or sending fails. Never call it on the main thread.
  virtual Result<NotificationAnswer> send_and_wait(const Notification& notification) = 0;
};

}  // namespace tavrin::platform
