#pragma once
#include "platform/app.hpp"
#include "platform/runtime.hpp"

namespace tavrin::updates {

// The sending end of the update monitor's nudge channel (capacity 1).
struct DesktopUpdateMonitor {
  platform::ChannelSender<int> sender;
};

// Sends one nudge without waiting; a full or closed channel, or no monitor yet, drops it.
void nudge_update_monitor(platform::App& app);

}  // namespace tavrin::updates
