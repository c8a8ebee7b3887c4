#pragma once
// HTTP Basic Auth for the internal test host, installed on a web view before its first real load.
#include "platform/app.hpp"

namespace tavrin::desktop_shell {

// Main thread. Success, or why the handler could not be installed (the page loads anyway).
platform::Status install_for_webview(platform::App& app, platform::WebView& webview);

}  // namespace tavrin::desktop_shell
