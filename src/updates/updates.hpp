#pragma once
// What the rest of the program uses of the update subsystem.
#include "updates/update_check.hpp"      // check_desktop_update
#include "updates/update_monitor.hpp"    // start_update_monitor, nudge_update_monitor
#include "updates/update_state.hpp"      // DesktopUpdateState and its JSON
#include "updates/update_store.hpp"      // the runtime state, current state, broadcast
#include "updates/updater_commands.hpp"  // the updater facility's page commands
