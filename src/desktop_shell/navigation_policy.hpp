#pragma once
// Where the web application's web views may go: in-app pages stay, site pages and trusted hosts
// open in the system browser, everything else is dropped.
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "support/url.hpp"

namespace tavrin::desktop_shell {

inline constexpr std::string_view kDashboardPath = "/papers";

bool is_app_route_path(std::string_view path);
bool is_external_site_route_path(std::string_view path);
bool matches_configured_origin(const support::url::Url& url, std::string_view base);
bool is_current_host_url(const support::url::Url& url);
bool should_open_in_system_browser(const support::url::Url& url);

// Hands the text to the system opener; failures are dropped.
void open_in_system_browser(platform::App& app, const std::string& url);

// The hooks of main-content and the settings window. True lets the navigation proceed.
bool handle_navigation_request(platform::App& app, const std::string& url);
// Never opens a window; always answers Deny.
platform::NewWindowResponse handle_new_window_request(platform::App& app, const std::string& url);

// The page command: null, or the URL parser's text when "url" does not parse.
platform::InvokeReply open_trusted_external_url(platform::App& app, const std::string& url);

}  // namespace tavrin::desktop_shell
