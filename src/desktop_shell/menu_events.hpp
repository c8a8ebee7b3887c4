#pragma once
// The one handler of every menu's clicks, keyed by the item's id.
#include <string>

#include "platform/app.hpp"

namespace tavrin::desktop_shell {

// Main thread. Ids are compared exactly; an unknown id does nothing.
void handle_menu_event(platform::App& app, const std::string& id);

}  // namespace tavrin::desktop_shell
