#pragma once
// The program's application record, built once for every test of a binary that needs it.
#include <memory>

#include "app_manifest/app_context.hpp"
#include "platform/app.hpp"
#include "updates/update_monitor.hpp"

namespace tavrin::testing {

inline std::shared_ptr<const app_manifest::AppContext> shared_app_context() {
  static auto context = std::make_shared<const app_manifest::AppContext>(
      app_manifest::build_app_context(app_manifest::FrontendAssets::built_in()));
  return context;
}

// A stand-in for the update monitor's nudge channel, registered before setup: the program's own
// monitor then finds the place taken and its thread ends at once, so no test reaches the update
// host by chance. Keep the receiver to see the nudges.
inline platform::ChannelReceiver<int> hold_update_monitor(platform::App& app) {
  auto [sender, receiver] = platform::bounded_channel<int>(1);
  app.manage(std::make_shared<updates::DesktopUpdateMonitor>(
      updates::DesktopUpdateMonitor{std::move(sender)}));
  return std::move(receiver);
}

}  // namespace tavrin::testing
