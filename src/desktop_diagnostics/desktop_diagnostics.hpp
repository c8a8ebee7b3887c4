#pragma once
// The diagnostics and notifications area as the shell sees it: the eight page commands, all
// answered at once on the main thread, and what the shell registers for them.
#include <optional>
#include <string>

#include "desktop_diagnostics/notifications.hpp"
#include "desktop_diagnostics/shell_links.hpp"
#include "desktop_diagnostics/updater_outcome.hpp"
#include "platform/app.hpp"
#include "platform/ipc.hpp"

namespace tavrin::desktop_diagnostics {

platform::InvokeReply get_desktop_info(platform::App& app);
platform::InvokeReply get_desktop_diagnostics(platform::App& app);
platform::InvokeReply copy_desktop_diagnostics(platform::App& app);
// Arguments "title", "body" (absent or null: nullopt) and "href" (likewise).
platform::InvokeReply send_web_notification(platform::App& app, const std::string& title,
                                            const std::optional<std::string>& body,
                                            const std::optional<std::string>& href);
platform::InvokeReply is_main_window_focused(platform::App& app);
platform::InvokeReply open_notification_settings(platform::App& app);
platform::InvokeReply has_desktop_first_launch_marker(platform::App& app);
platform::InvokeReply mark_desktop_first_launch_recorded(platform::App& app);

}  // namespace tavrin::desktop_diagnostics
