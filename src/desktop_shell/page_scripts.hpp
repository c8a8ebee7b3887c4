#pragma once
// What the shell runs in its pages: the initialisation script, state pushes and in-app navigation.
#include <optional>
#include <string>
#include <string_view>

#include "desktop_shell/toolbar_tooltip.hpp"
#include "platform/app.hpp"

namespace tavrin::desktop_shell {

// The web view that an initialisation script is for. The bridge turns page coordinates into
// window coordinates: main-content sits under the toolbar strip, the settings page fills its
// window.
enum class BridgeHost { MainContent, SettingsWindow };

// The whole initialisation script of the web application's web views.
std::string desktop_initialization_script(std::string_view version, BridgeHost host);
// The opener's link-click interception, injected into every web view the shell creates.
std::string_view opener_link_interception_script();

// The in-app navigation script for a path resolved against the page's origin, and its
// new-window form for a full URL resolved against the page's address.
std::string in_app_navigation_script(std::string_view path);
std::string new_window_navigation_script(std::string_view url);

// Main thread. Nothing, or "main content webview is not available", or the delivery failure.
std::optional<std::string> eval_in_content_webview(platform::App& app, const std::string& script);

// Steers main-content to an in-app path and brings the main window forward; any thread.
void navigate_to_app_path_in_main_window(platform::App& app, std::string path);

// The push commands; main thread. Each answers null or an error text.
platform::InvokeReply set_desktop_toolbar_state(platform::App& app, bool show_sidebar_toggle);
platform::InvokeReply set_desktop_navigation_state(platform::App& app, bool can_go_back,
                                                   bool can_go_forward);
platform::InvokeReply set_desktop_toolbar_overlay(
    platform::App& app, bool expanded, const std::optional<DesktopToolbarTooltip>& tooltip);

// The push scripts themselves.
std::string toolbar_state_script(bool show_sidebar_toggle);
std::string navigation_state_script(bool can_go_back, bool can_go_forward);
std::string toolbar_overlay_script(bool expanded,
                                   const std::optional<DesktopToolbarTooltip>& tooltip);

}  // namespace tavrin::desktop_shell
