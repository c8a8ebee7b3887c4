#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "support/expected.hpp"
#include "support/guarded.hpp"
#include "updates/exit_gate.hpp"
#include "updates/update_state.hpp"

namespace tavrin::updates {

// The refusals of the update lock.
inline constexpr std::string_view kUpdateBusyText = "更新正在进行或已准备，请在更新窗口查看进度。";
inline constexpr std::string_view kUpdateStateUnavailableText =
    "桌面更新状态暂时不可用，请稍后重试。";

// A downloaded and verified update parked for install on quit; the install-on-quit flow fills it.
struct PendingDesktopUpdate;

// Releases whose install failed for a lasting reason in this run: version, the failure's text.
using LastingInstallFailures = std::map<std::string, std::string>;

// The long-lived update state: the current state, the parked update and the relaunch flag.
struct DesktopUpdateRuntimeState {
  support::Guarded<DesktopUpdateState> state;
  support::Guarded<std::shared_ptr<PendingDesktopUpdate>> pending;
  std::atomic<bool> relaunching{false};
  // Set while quit installs the parked update, so a second quit cannot end the program mid-swap.
  std::atomic<bool> installing_at_quit{false};
  ExitGate exit_gate;
  support::Guarded<LastingInstallFailures> lasting_install_failures;
};

// The running program's path, for the relaunch; none when the shell cannot tell it.
struct DesktopRestartTarget {
  std::optional<std::string> path;
};

DesktopUpdateState current_desktop_update_state(platform::App& app);
void replace_desktop_update_state(platform::App& app, const DesktopUpdateState& state, bool push);
bool replace_desktop_update_state_unless_active(platform::App& app,
                                                const DesktopUpdateState& state);
// Takes the update lock for an install started from the page; answers the state as it was.
support::Expected<DesktopUpdateState> begin_desktop_update(platform::App& app);
void broadcast_desktop_update_state(platform::App& app, const DesktopUpdateState& state);

// The script that pushes `state_json` into a page.
std::string desktop_update_state_script(const std::string& state_json);

}  // namespace tavrin::updates
