/*
 * Answers two page commands by awaiting the program's own check and install flows and turning each
 * result into a JSON reply or an error text.
 */
#include "updates/updater_commands.hpp"

#include "updates/install_now.hpp"
#include "updates/update_check.hpp"
#include "updates/update_store.hpp"

namespace tavrin::updates {

// The busy test comes before the await, so a refused call starts no check.
platform::Task<platform::InvokeReply> updater_check_command(platform::App& app) {
  if (is_busy(current_desktop_update_state(app).phase))
    co_return platform::InvokeReply::error(std::string(kUpdateBusyText));
  auto result = co_await check_desktop_update(app);
  if (!result) co_return platform::InvokeReply::error(std::move(result).error());
  co_return platform::InvokeReply::json(to_json(*result));
}

platform::Task<platform::InvokeReply> updater_download_and_install_command(platform::App& app) {
  auto result = co_await install_desktop_update(app);
  if (!result) co_return platform::InvokeReply::error(std::move(result).error());
  co_return platform::InvokeReply::json(to_json(*result));
}

}  // namespace tavrin::updates
