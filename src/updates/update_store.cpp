/*
 * Keeps the program's one update state behind a lock and sends changes to the web views. There is
 * no separate lock object for update flows: a busy phase in the stored state is what marks a flow
 * as running. Beginning a flow and offering a check's result both test that phase and write within
 * one holding of the lock, so neither can overwrite a running flow. Broadcasts are made after the
 * lock is released.
 */
#include "updates/update_store.hpp"

namespace tavrin::updates {

namespace {
std::shared_ptr<DesktopUpdateRuntimeState> runtime_state(platform::App& app) {
  return app.state<DesktopUpdateRuntimeState>();
}
}  // namespace

DesktopUpdateState current_desktop_update_state(platform::App& app) {
  auto runtime = runtime_state(app);
  // Without a registered state, or when the lock gives no value, the answer is the idle state.
  if (!runtime) return {};
  auto copy = runtime->state.with_lock([](DesktopUpdateState& s) { return s; });
  return copy ? *copy : DesktopUpdateState{};
}

// Writes without a busy test, so it can move a running flow from phase to phase. With `push` set,
// the state is broadcast even if there was nowhere to store it.
void replace_desktop_update_state(platform::App& app, const DesktopUpdateState& state, bool push) {
  if (auto runtime = runtime_state(app)) {
    (void)runtime->state.with_lock([&](DesktopUpdateState& s) { s = state; });
  }
  if (push) broadcast_desktop_update_state(app, state);
}

bool replace_desktop_update_state_unless_active(platform::App& app,
                                                const DesktopUpdateState& state) {
  auto runtime = runtime_state(app);
  if (!runtime) return false;
  // The busy test and the replacement share one holding of the lock.
  auto stored = runtime->state.with_lock([&](DesktopUpdateState& s) {
    if (is_busy(s.phase)) return false;
    s = state;
    return true;
  });
  // The outer value is empty when the locked call did not run; the inner one is false when a flow
  // is busy.
  if (!stored || !*stored) return false;
  broadcast_desktop_update_state(app, state);
  return true;
}

support::Expected<DesktopUpdateState> begin_desktop_update(platform::App& app) {
  auto runtime = runtime_state(app);
  if (!runtime) return support::unexpected(std::string(kUpdateStateUnavailableText));
  auto previous =
      runtime->state.with_lock([](DesktopUpdateState& s) -> std::optional<DesktopUpdateState> {
        if (is_busy(s.phase)) return std::nullopt;
        // Copied before the changes and returned, so the caller knows what the state was before
        // the flow. Version, notes and policy stay in place: an available 0.2.0 becomes a checking
        // 0.2.0.
        DesktopUpdateState before = s;
        s.phase = DesktopUpdatePhase::Checking;
        s.installing = true;
        s.error_code.reset();
        s.downloaded_bytes = 0;
        s.total_bytes.reset();
        return before;
      });
  // An empty outer value means the state could not be reached, an empty inner one that another
  // flow is running; each has its own text.
  if (!previous) return support::unexpected(std::string(kUpdateStateUnavailableText));
  if (!*previous) return support::unexpected(std::string(kUpdateBusyText));
  broadcast_desktop_update_state(app, current_desktop_update_state(app));
  return std::move(**previous);
}

// The JSON is placed in the script as a JavaScript expression, so `state_json` must be complete
// JSON. The global is set before the callback and the event, so their handlers can already read
// it; `?.` skips the callback on a page that has not defined it.
std::string desktop_update_state_script(const std::string& state_json) {
  return "(() => {\n"
         "  const state = " +
         state_json +
         ";\n"
         "  window.__TAVRIN_DESKTOP_UPDATE_STATE__ = state;\n"
         "  window.__tavrinDesktopSetUpdateState?.(state);\n"
         "  window.dispatchEvent(new CustomEvent('tavrin-desktop:update-state', { detail: state "
         "}));\n"
         "})();";
}

void broadcast_desktop_update_state(platform::App& app, const DesktopUpdateState& state) {
  // The text is made before posting, so the views get the state as it was at this call, even if it
  // changes before the main thread runs the task.
  std::string script = desktop_update_state_script(to_json(state));
  // Evaluation happens on the main thread; from there it runs at once.
  app.post_to_main([&app, script = std::move(script)] {
    for (const auto& view : app.webviews()) (void)view->eval(script);
  });
}

}  // namespace tavrin::updates
