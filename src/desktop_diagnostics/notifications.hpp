#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace tavrin::desktop_diagnostics {

// Posts a plain system notification; a failure is dropped.
void notify(platform::App& app, const std::string& title, const std::string& body);

inline constexpr std::size_t kNotificationTitleLimit = 80;
inline constexpr std::size_t kNotificationBodyLimit = 240;
inline constexpr const char* kClickThreadName = "tavrin-notification-click";

// A page's notification after trimming and cutting, with the in-app target of a click.
struct PreparedNotification {
  std::string title;
  std::string body;
  std::optional<std::string> target;
};

// Trims and cuts the title and body and checks the href, in that order; answers the refusal text.
platform::Result<PreparedNotification> prepare_web_notification(
    std::string_view title, const std::optional<std::string>& body,
    const std::optional<std::string>& href,
    const std::function<bool(std::string_view)>& is_app_route_path);

// The normalised in-app address (path, "?query", "#fragment") of a trimmed, non-empty href.
platform::Result<std::string> normalize_notification_href(
    std::string_view href, const std::function<bool(std::string_view)>& is_app_route_path);

// Posts the notification on a thread of its own, which waits for the user and navigates the main
// window to `target` on a click. Answers once the thread has started.
platform::Status send_clickable_notification(platform::App& app, std::string title,
                                             std::string body, std::string target);

// The page commands, already decoded.
platform::Status post_web_notification(platform::App& app, const std::string& title,
                                       const std::optional<std::string>& body,
                                       const std::optional<std::string>& href);
platform::Result<bool> main_window_focused(platform::App& app);

}  // namespace tavrin::desktop_diagnostics
