/*
 * Builds the JavaScript that the shell injects into its pages, and runs some of it in a live web
 * view. Text values go into the scripts as JSON strings, so a quote in a path or version cannot
 * end the literal early. State pushes are calls to functions on the page's window object: toolbar
 * and navigation state go to the toolbar view, while the overlay state goes to main content.
 * Pushed values are not stored here.
 */
#include "desktop_shell/page_scripts.hpp"

#include "app_manifest/frontend_assets.hpp"
#include "desktop_diagnostics/build_target.hpp"
#include "desktop_shell/channel.hpp"
#include "desktop_shell/main_window.hpp"
#include "desktop_shell/scripts/in_app_navigation_js.hpp"
#include "desktop_shell/scripts/opener_link_interception_js.hpp"
#include "desktop_shell/scripts/shell_bridge_js.hpp"
#include "support/json_string.hpp"
#include "support/json_writer.hpp"

namespace tavrin::desktop_shell {
namespace {

constexpr std::string_view kDiagnosticsPlaceholder = "__TAVRIN_DESKTOP_DIAGNOSTICS_VERSION__";
constexpr std::string_view kToolbarHeightPlaceholder = "__TAVRIN_DESKTOP_TOOLBAR_HEIGHT__";

// Copies the text between matches and puts the replacement in place of each match. For "xabyab"
// with "ab" replaced by "1", the hits are at 1 and 4, the search resumes at 3 and 6, and the
// result is "x1y1". Inserted text is not searched again. The searched text must not be empty,
// since an empty match would not move the position forward and the loop would not end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (auto hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, at)) {
    out.append(text.substr(at, hit - at));
    out.append(to);
    at = hit + from.size();
  }
  out.append(text.substr(at));
  return out;
}

std::string js_bool(bool value) { return value ? "true" : "false"; }

// The optional call makes the push do nothing, instead of throwing, in a page that has not defined
// the function. The argument is pasted in as it is, so it must already be a valid JavaScript
// expression.
std::string optional_call(std::string_view function, const std::string& argument) {
  return "window." + std::string(function) + "?.(" + argument + ");";
}

platform::InvokeReply push_into_toolbar(platform::App& app, const std::string& script) {
  auto toolbar = app.webview(kMainToolbarLabel);
  // A missing toolbar counts as success, whereas the overlay push reports missing main content as
  // an error.
  if (!toolbar) return platform::InvokeReply::json("null");
  if (auto st = toolbar->eval(script); !st) return platform::InvokeReply::error(st.error());
  return platform::InvokeReply::json("null");
}

}  // namespace

std::string desktop_initialization_script(std::string_view version, BridgeHost host) {
  const std::string platform_text = desktop_diagnostics::build_target_platform();
  const std::string toolbar_height =
      host == BridgeHost::MainContent ? std::to_string(static_cast<int>(kToolbarHeight)) : "0";
  // The 2 filled in here and the desktopDiagnosticsVersion below are written separately, so a
  // change to one must be made to the other.
  const std::string bridge = replace_all(replace_all(kShellBridgeJs, kDiagnosticsPlaceholder, "2"),
                                         kToolbarHeightPlaceholder, toolbar_height);
  std::string script = "\n";
  // The info object comes first so that the tooltip script and the bridge can read it as they run;
  // freezing it keeps page code from changing its fields.
  script += "window.__TAVRIN_DESKTOP_INFO__ = Object.freeze({\n";
  script += "  version: " + support::json_string(version) + ",\n";
  script += "  platform: " + support::json_string(platform_text) + ",\n";
  script += "  channel: " + support::json_string(configured_channel()) + ",\n";
  script += "  desktopDiagnosticsVersion: 2,\n";
  script += "  desktopAnalyticsVersion: 1,\n";
  script += "  desktopUtilityControlsVersion: 1,\n";
  script += "});\n";
  script += app_manifest::plain_script("/update-tooltip.js");
  script += "\n";
  script += bridge;
  script += "\n";
  return script;
}

std::string_view opener_link_interception_script() { return kOpenerLinkInterceptionJs; }

// The shared text is used as a function expression and called at once; the flag is false for a
// path and true for the new-window form.
std::string in_app_navigation_script(std::string_view path) {
  return std::string(kInAppNavigationJs) + "(" + support::json_string(path) + ", false);";
}

std::string new_window_navigation_script(std::string_view url) {
  return std::string(kInAppNavigationJs) + "(" + support::json_string(url) + ", true);";
}

std::optional<std::string> eval_in_content_webview(platform::App& app, const std::string& script) {
  auto content = app.webview(kMainContentLabel);
  if (!content) return std::string("main content webview is not available");
  // An empty result means the script was handed over, so a caller's "if (auto error = ...)" branch
  // is the failure path.
  if (auto st = content->eval(script); !st) return st.error();
  return std::nullopt;
}

void navigate_to_app_path_in_main_window(platform::App& app, std::string path) {
  // The path is moved into the task because the task may run after the caller has returned.
  app.post_to_main([&app, path = std::move(path)] {
    if (auto content = app.webview(kMainContentLabel))
      (void)content->eval(in_app_navigation_script(path));
    // Runs even without a content view, so the user still gets the main window.
    show_main_window(app);
  });
}

// For true this gives window.__tavrinDesktopSetToolbarState?.({"showSidebarToggle":true}); and no
// escaping is needed, as the only value is a boolean.
std::string toolbar_state_script(bool show_sidebar_toggle) {
  return optional_call("__tavrinDesktopSetToolbarState",
                       "{\"showSidebarToggle\":" + js_bool(show_sidebar_toggle) + "}");
}

std::string navigation_state_script(bool can_go_back, bool can_go_forward) {
  return optional_call("__tavrinDesktopSetNavigationState",
                       "{\"canGoBack\":" + js_bool(can_go_back) +
                           ",\"canGoForward\":" + js_bool(can_go_forward) + "}");
}

std::string toolbar_overlay_script(bool expanded,
                                   const std::optional<DesktopToolbarTooltip>& tooltip) {
  support::OrderedJson push = support::OrderedJson::object();
  push["open"] = expanded;
  // No tooltip is sent as null, not left out, so each push carries both keys and can clear an
  // earlier tooltip.
  push["tooltip"] = tooltip ? to_json(*tooltip) : support::OrderedJson(nullptr);
  return optional_call("__tavrinDesktopSetUpdateTooltip", support::to_compact_json(push));
}

platform::InvokeReply set_desktop_toolbar_state(platform::App& app, bool show_sidebar_toggle) {
  return push_into_toolbar(app, toolbar_state_script(show_sidebar_toggle));
}

platform::InvokeReply set_desktop_navigation_state(platform::App& app, bool can_go_back,
                                                   bool can_go_forward) {
  return push_into_toolbar(app, navigation_state_script(can_go_back, can_go_forward));
}

platform::InvokeReply set_desktop_toolbar_overlay(
    platform::App& app, bool expanded, const std::optional<DesktopToolbarTooltip>& tooltip) {
  if (auto error = eval_in_content_webview(app, toolbar_overlay_script(expanded, tooltip)))
    return platform::InvokeReply::error(*error);
  return platform::InvokeReply::json("null");
}

}  // namespace tavrin::desktop_shell
