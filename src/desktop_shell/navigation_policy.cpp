/*
 * Sorts a URL by host and then by path, and from that lets it load, hands it to the system
 * browser, replaces it with the dashboard or drops it. The navigation hook and the new-window hook
 * share the four outcomes but treat in-app pages differently: the first lets them proceed, the
 * second loads them in main content by script. The page command skips the sorting and applies the
 * browser test alone. Nothing is remembered between calls.
 */
#include "desktop_shell/navigation_policy.hpp"

#include <array>

#include "app_manifest/access_table.hpp"
#include "config/build_settings.hpp"
#include "desktop_shell/channel.hpp"
#include "desktop_shell/main_window.hpp"
#include "desktop_shell/page_scripts.hpp"
#include "platform/opener.hpp"

namespace tavrin::desktop_shell {
namespace {

using support::url::Url;

// Matches whole path segments. With the prefix "/a", both "/a" and "/a/7" match, but "/ab" does
// not, because the character after the prefix must be a slash. The size test comes first to keep
// that index in range.
template <std::size_t N>
bool matches_route(std::string_view path, const std::array<std::string_view, N>& routes) {
  for (auto prefix : routes) {
    if (path == prefix) return true;
    if (path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/')
      return true;
  }
  return false;
}

std::string production_domain() { return host_settings().production_host; }

// The dot test stops "myexample.com" from counting as under "example.com". The size test wants at
// least one character before the dot: "a.example.com" has 13 characters, 13 is more than 11 + 1,
// and index 13 - 11 - 1 = 1 holds the dot.
bool host_is_or_under(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// Compares whole hosts, so a subdomain of a listed host does not pass here.
bool is_trusted_outside_host(std::string_view host) {
  for (auto outside : config::kTrustedOutsideHosts) {
    if (host == outside) return true;
  }
  return host == config::kFormsHost;
}

bool is_environment_origin(const Url& url) {
  const auto origin = url.origin();
  // An environment address that does not parse is skipped and the search goes on.
  for (const auto& environment : internal_environments()) {
    auto parsed = support::url::parse_url(environment.url);
    if (parsed && parsed->origin() == origin) return true;
  }
  return false;
}

enum class Place { InApp, Site, Other, Foreign };

// The order settles overlaps: a path in both route lists counts as in-app. Paths are looked at
// only once the host has passed, so a familiar path on another host is still Foreign.
Place classify(const Url& url) {
  if (!is_current_host_url(url)) return Place::Foreign;
  if (is_app_route_path(url.path())) return Place::InApp;
  if (is_external_site_route_path(url.path())) return Place::Site;
  return Place::Other;
}

}  // namespace

bool is_app_route_path(std::string_view path) {
  return matches_route(path, config::kAppRoutePrefixes);
}

bool is_external_site_route_path(std::string_view path) {
  // The root is compared exactly, so admitting it makes no other path a site page.
  return path == "/" || matches_route(path, config::kSiteRoutePrefixes);
}

bool matches_configured_origin(const Url& url, std::string_view base) {
  auto parsed = support::url::parse_url(base);
  return parsed && parsed->origin() == url.origin();
}

bool is_current_host_url(const Url& url) {
  if (url.scheme() == app_manifest::kLocalScheme) return true;
  // A test harness serves the web application from a plain-http loopback fixture.
  if (configured_host_pinned_for_tests() && matches_configured_origin(url, configured_host()))
    return true;
  // Past the local scheme and the test fixture only https counts, so a plain http link to the
  // configured host is Foreign, and the browser test below refuses it too.
  if (url.scheme() != "https") return false;
  if (matches_configured_origin(url, configured_host())) return true;
  return is_internal_channel() && is_environment_origin(url);
}

bool should_open_in_system_browser(const Url& url) {
  // The pinned loopback fixture stands in for the configured site, plain http and all.
  if (configured_host_pinned_for_tests() && matches_configured_origin(url, configured_host()))
    return true;
  if (url.scheme() != "https") return false;
  auto host = url.host();
  if (!host) return false;
  std::string configured;
  if (auto parsed = support::url::parse_url(configured_host()); parsed && parsed->host())
    configured = std::string(*parsed->host());
  else
    configured = production_domain();
  if (*host == configured) return true;
  if (host_is_or_under(*host, production_domain())) return true;
  if (host_is_or_under(*host, config::kCorporateHost)) return true;
  return is_trusted_outside_host(*host);
}

void open_in_system_browser(platform::App& app, const std::string& url) {
  if (auto opener = app.state<platform::Opener>()) (void)opener->open_url(url);
}

bool handle_navigation_request(platform::App& app, const std::string& text) {
  // Answered before the sorting, which would refuse it for not being https; the internal settings
  // window starts on this address.
  if (text == "about:blank") return true;
  auto url = support::url::parse_url(text);
  if (!url) return false;
  // The local scheme passes whatever its path. Left to the sorting, a local path in neither route
  // list would be swapped for the dashboard.
  if (url->scheme() == app_manifest::kLocalScheme) return true;
  switch (classify(*url)) {
    case Place::InApp:
      return true;
    case Place::Site:
      open_in_system_browser(app, std::string(url->href()));
      return false;
    case Place::Other:
      // The request is refused and main content is steered to the dashboard instead, even when the
      // asking view belongs to the settings window.
      navigate_to_app_path_in_main_window(app, std::string(kDashboardPath));
      return false;
    case Place::Foreign:
      if (should_open_in_system_browser(*url))
        open_in_system_browser(app, std::string(url->href()));
      return false;
  }
  return false;
}

platform::NewWindowResponse handle_new_window_request(platform::App& app, const std::string& text) {
  auto url = support::url::parse_url(text);
  if (!url) return platform::NewWindowResponse::Deny;
  switch (classify(*url)) {
    case Place::InApp:
      // Without the main-content view nothing happens, and the main window is not raised either.
      if (auto content = app.webview(kMainContentLabel)) {
        (void)content->eval(new_window_navigation_script(url->href()));
        show_main_window(app);
      }
      break;
    case Place::Site:
      open_in_system_browser(app, std::string(url->href()));
      break;
    case Place::Other:
      navigate_to_app_path_in_main_window(app, std::string(kDashboardPath));
      break;
    case Place::Foreign:
      if (should_open_in_system_browser(*url))
        open_in_system_browser(app, std::string(url->href()));
      break;
  }
  return platform::NewWindowResponse::Deny;
}

platform::InvokeReply open_trusted_external_url(platform::App& app, const std::string& text) {
  auto url = support::url::parse_url(text);
  if (!url) return platform::InvokeReply::error(url.error());
  // A URL that parses but is not admitted gets the same null answer as one that was opened.
  if (should_open_in_system_browser(*url)) open_in_system_browser(app, std::string(url->href()));
  return platform::InvokeReply::json("null");
}

}  // namespace tavrin::desktop_shell
