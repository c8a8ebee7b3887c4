#include "desktop_shell/basic_auth.hpp"

namespace tavrin::desktop_shell {

// The sign-in handler arrives with its own change; until then there is nothing to install, and
// challenges get the engine's default handling.
platform::Status install_for_webview(platform::App&, platform::WebView&) { return {}; }

}  // namespace tavrin::desktop_shell
