/*
 * Answers the page's diagnostics and notification commands by calling the area's functions and
 * wrapping what they return in an InvokeReply. Two helpers turn a status or a boolean result into
 * a reply, and the other commands send JSON objects. No state is kept here: each command works
 * from the App it is given.
 */
#include "desktop_diagnostics/desktop_diagnostics.hpp"
#include "desktop_diagnostics/desktop_info.hpp"
#include "desktop_diagnostics/diagnostic_report.hpp"
#include "desktop_diagnostics/notification_settings.hpp"
#include "platform/clipboard.hpp"
#include "support/json_writer.hpp"

namespace tavrin::desktop_diagnostics {
namespace {

// Success has no value to hand over, so it is sent as JSON null; a failure goes out as an error
// reply with the status's text.
platform::InvokeReply null_or_error(const platform::Status& status) {
  if (!status) return platform::InvokeReply::error(status.error());
  return platform::InvokeReply::json("null");
}

platform::InvokeReply bool_or_error(const platform::Result<bool>& result) {
  if (!result) return platform::InvokeReply::error(result.error());
  // Reached only when a value is present, so *result is the boolean itself, not the test for
  // success.
  return platform::InvokeReply::json(*result ? "true" : "false");
}

}  // namespace

platform::InvokeReply get_desktop_info(platform::App& app) {
  return platform::InvokeReply::json(desktop_info_json(desktop_info(app)));
}

platform::InvokeReply get_desktop_diagnostics(platform::App& app) {
  support::OrderedJson json;
  json["success"] = true;
  json["code"] = "READY";
  json["report"] = diagnostic_report(app);
  return platform::InvokeReply::json(support::to_compact_json(json));
}

platform::InvokeReply copy_desktop_diagnostics(platform::App& app) {
  const std::string report = diagnostic_report(app);
  // The clipboard's own error text is dropped: the page only learns that the copy failed.
  bool copied = false;
  // Without a registered clipboard, copied stays false and the page gets the same code as for a
  // failed write.
  if (auto clipboard = app.state<platform::Clipboard>())
    copied = clipboard->write_text(report).has_value();
  support::OrderedJson json;
  // A failed copy is still an ordinary JSON reply, so the page has to look at "success".
  json["success"] = copied;
  json["code"] = copied ? "COPIED" : "CLIPBOARD_WRITE_FAILED";
  return platform::InvokeReply::json(support::to_compact_json(json));
}

platform::InvokeReply send_web_notification(platform::App& app, const std::string& title,
                                            const std::optional<std::string>& body,
                                            const std::optional<std::string>& href) {
  return null_or_error(post_web_notification(app, title, body, href));
}

platform::InvokeReply is_main_window_focused(platform::App& app) {
  return bool_or_error(main_window_focused(app));
}

platform::InvokeReply open_notification_settings(platform::App& app) {
  return null_or_error(open_notification_settings_page(app));
}

platform::InvokeReply has_desktop_first_launch_marker(platform::App& app) {
  return bool_or_error(has_first_launch_marker(app));
}

platform::InvokeReply mark_desktop_first_launch_recorded(platform::App& app) {
  return null_or_error(mark_first_launch_recorded(app));
}

}  // namespace tavrin::desktop_diagnostics
