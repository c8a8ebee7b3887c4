/*
 * Builds an updater from the application record, with test overrides taking precedence where they
 * are set. Every updater of one app shares a single stop source, kept in the app's state, so one
 * exit request ends the requests of them all.
 */
#include "updates/desktop_updater.hpp"

#include <functional>
#include <optional>
#include <stop_token>

#include "app_manifest/app_context.hpp"
#include "updates/release_metadata.hpp"
#include "updates/update_store.hpp"

namespace tavrin::updates {
namespace {

// Ends the updater's requests once the program is asked to exit, or at the latest when the app
// starts to go away, so quitting never waits for a manifest or an archive.
struct UpdaterLifetime {
  // Must be declared before the callback, which points at it: members are destroyed in reverse
  // order, so the callback is unregistered first.
  std::stop_source stop;
  std::optional<std::stop_callback<std::function<void()>>> on_exit_requested;
};

std::stop_token app_stop_token(platform::App& app) {
  auto life = app.state<UpdaterLifetime>();
  if (!life) {
    auto fresh = std::make_shared<UpdaterLifetime>();
    // If the exit was already requested, the callback runs during emplace and the token starts out
    // stopped. It holds a plain pointer because a shared one, stored inside the object it owns,
    // would keep that object alive for good.
    if (auto runtime = app.state<DesktopUpdateRuntimeState>())
      fresh->on_exit_requested.emplace(runtime->exit_gate.token(),
                                       [stop = &fresh->stop] { stop->request_stop(); });
    if (app.manage(fresh)) app.on_close([fresh] { fresh->stop.request_stop(); });
    // Read again so that the token comes from the instance the app holds, even if fresh was not
    // accepted.
    life = app.state<UpdaterLifetime>();
  }
  return life->stop.get_token();
}

// Missing or wrongly typed settings give an empty list, and entries that are not strings are
// skipped.
std::vector<std::string> endpoints_of(const app_manifest::AppContext& context) {
  std::vector<std::string> endpoints;
  const auto updater = context.plugins.find("updater");
  if (updater == context.plugins.end() || !updater->is_object()) return endpoints;
  const auto list = updater->find("endpoints");
  if (list == updater->end() || !list->is_array()) return endpoints;
  for (const auto& entry : *list)
    if (entry.is_string()) endpoints.push_back(entry.get<std::string>());
  return endpoints;
}

std::string public_key_of(const app_manifest::AppContext& context) {
  const auto updater = context.plugins.find("updater");
  if (updater == context.plugins.end() || !updater->is_object()) return {};
  const auto key = updater->find("pubkey");
  return key != updater->end() && key->is_string() ? key->get<std::string>() : std::string();
}

}  // namespace

support::Expected<Updater> desktop_updater(platform::App& app) {
  auto context = app.state<app_manifest::AppContext>();
  if (!context) return support::unexpected(std::string("the application record is not available"));
  auto overrides = app.state<UpdaterTestOverrides>();
  // An empty override key counts as not set and falls back to the record's key.
  std::string key =
      overrides && !overrides->public_key.empty() ? overrides->public_key : public_key_of(*context);
  UpdaterBuilder builder(endpoints_of(*context), std::move(key), context->package.version);
  builder.timeout(kManifestTimeout).stop_token(app_stop_token(app));
  if (auto target = app.state<DesktopRestartTarget>()) builder.install_executable(target->path);
  if (overrides) {
    builder.transport(overrides->transport);
    if (overrides->download_limits) builder.download_limits(*overrides->download_limits);
  }
  return std::move(builder).build();
}

}  // namespace tavrin::updates
