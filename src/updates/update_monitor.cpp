#include "updates/update_monitor.hpp"

namespace tavrin::updates {

void nudge_update_monitor(platform::App& app) {
  if (auto monitor = app.state<DesktopUpdateMonitor>()) (void)monitor->sender.try_send(0);
}

}  // namespace tavrin::updates
