#include "updates/install_now.hpp"

#include "updates/update_store.hpp"

namespace tavrin::updates {

// Installing is not part of this build yet. A flow that holds the update lock still refuses
// the call with its own text.
platform::Task<support::Expected<DesktopUpdateInstallResult>> install_desktop_update(
    platform::App& app) {
  using Answer = support::Expected<DesktopUpdateInstallResult>;
  if (is_busy(current_desktop_update_state(app).phase))
    co_return Answer(support::unexpected(std::string(kUpdateBusyText)));
  co_return Answer(support::unexpected(std::string("this build does not install updates yet")));
}

}  // namespace tavrin::updates
