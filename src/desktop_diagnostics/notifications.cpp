#include "desktop_diagnostics/notifications.hpp"

namespace tavrin::desktop_diagnostics {

void notify(platform::App& app, const std::string& title, const std::string& body) {
  (void)app.send_notification({.title = title, .body = body});
}

}  // namespace tavrin::desktop_diagnostics
