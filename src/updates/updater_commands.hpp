#pragma once
// The page commands of the updater facility, "plugin:updater|check" and
// "plugin:updater|download_and_install". They pass through the program's own update flows, so a
// page can never run a second download or install beside them.
#include "platform/app.hpp"
#include "platform/ipc.hpp"
#include "platform/task.hpp"

namespace tavrin::updates {

// Refused with the update lock's text while a flow holds it; otherwise the program's check.
platform::Task<platform::InvokeReply> updater_check_command(platform::App& app);
// The program's install from the page, which takes the update lock first.
platform::Task<platform::InvokeReply> updater_download_and_install_command(platform::App& app);

}  // namespace tavrin::updates
