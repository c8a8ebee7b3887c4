/*
 * Turns the updater's answer into a recorded outcome, a stored update state and a result for the
 * caller. A busy state ends the check before any request. Otherwise an error is recorded and
 * returned with the stored state left alone, while "nothing newer" and a found release both offer
 * a new state to the store. The store can refuse the offer, and the caller then gets the result
 * drawn from the current state instead.
 */
#include "updates/update_check.hpp"

#include "desktop_diagnostics/updater_outcome.hpp"
#include "updates/desktop_updater.hpp"
#include "updates/install_on_quit.hpp"
#include "updates/update_store.hpp"

namespace tavrin::updates {

using desktop_diagnostics::DesktopUpdaterOutcome;
using desktop_diagnostics::record_updater_outcome;

platform::Task<support::Expected<DesktopUpdateCheckResult>> check_desktop_update(
    platform::App& app) {
  using Answer = support::Expected<DesktopUpdateCheckResult>;
  // A flow holds the update lock: answer its state, without a request.
  if (is_busy(current_desktop_update_state(app).phase))
    co_return Answer(current_desktop_update_check_result(app));

  auto updater = desktop_updater(app);
  if (!updater) {
    record_updater_outcome(app, DesktopUpdaterOutcome::CheckFailed, std::nullopt);
    co_return Answer(support::unexpected(std::move(updater).error()));
  }
  // The lambda borrows `updater` from the coroutine's frame, which stays alive while the task is
  // suspended here.
  auto found = co_await app.runtime().blocking([&updater] { return updater->check(); });
  if (!found) {
    record_updater_outcome(app, DesktopUpdaterOutcome::CheckFailed, std::nullopt);
    co_return Answer(support::unexpected(std::move(found).error()));
  }
  const std::string running = running_version(app).to_string();

  // The outer value says the request worked, the inner one whether it named a newer release.
  if (!*found) {
    record_updater_outcome(app, DesktopUpdaterOutcome::UpToDate, std::nullopt);
    // The busy test at the top is only an early exit: a flow can begin while the request runs, so
    // the store tests again as it writes.
    if (!replace_desktop_update_state_unless_active(app, DesktopUpdateState{}))
      co_return Answer(current_desktop_update_check_result(app));
    co_return Answer(DesktopUpdateCheckResult{.current_version = running});
  }

  UpdateRelease release = std::move(**found);
  const std::string version = release.version;
  const DesktopUpdateMetadata metadata =
      DesktopUpdateMetadata::from_update(release, running_version(app));
  // Recorded before the state is offered, so it stands even when the offer is refused.
  record_updater_outcome(app, DesktopUpdaterOutcome::UpdateAvailable, version);
  const DesktopUpdateState available = desktop_update_state_with_metadata(
      DesktopUpdatePhase::Available, version, 0, std::nullopt, std::nullopt, metadata);
  if (!replace_desktop_update_state_unless_active(app, available))
    co_return Answer(current_desktop_update_check_result(app));

  DesktopUpdateCheckResult result{
      .available = true,
      .version = version,
      .current_version = running,
      .notes = metadata.notes,
      .policy = metadata.policy,
      .mandatory = metadata.mandatory,
      .minimum_supported_version = metadata.minimum_supported_version,
  };
  // Queued only once the offer is stored. The release is moved away here, so everything taken from
  // it has to be built above.
  if (metadata.policy == DesktopUpdatePolicy::InstallOnQuit)
    queue_desktop_update_for_install_on_quit(app, std::move(release), metadata);
  co_return Answer(std::move(result));
}

platform::Task<bool> check_for_updates(platform::App& app) {
  // An up-to-date answer and a busy flow's state count as true as well; only an error gives false.
  co_return (co_await check_desktop_update(app)).has_value();
}

}  // namespace tavrin::updates
