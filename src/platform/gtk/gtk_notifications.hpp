#pragma once
#include <memory>

#include "platform/app.hpp"
#include "platform/notifications.hpp"

namespace tavrin::platform::gtk {

// The freedesktop notification service on the session bus, sending in the name of the
// application's desktop entry (its identifier).
std::shared_ptr<Notifier> make_gtk_notifier(const AppConfig& config);

}  // namespace tavrin::platform::gtk
