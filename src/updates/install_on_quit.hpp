#pragma once
// Quitting from the tray, which may install an update waiting for the user to quit.
#include "platform/app.hpp"

namespace tavrin::updates {

// The tray's quit: installs a parked update and relaunches, relaunches when a restart is pending,
// or else exits with code 0. Main thread.
void quit_desktop_app(platform::App& app);

}  // namespace tavrin::updates
