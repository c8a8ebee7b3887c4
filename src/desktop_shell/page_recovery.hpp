#pragma once
// Brings a view's page back when its web process ends unasked (a crash, the memory limit, the
// out-of-memory killer), as RecoveryPolicy decides; says so on standard error, and where it gives
// up, tells the user why in the view's window and loads the page again once the message is closed.
#include <functional>

#include "platform/app.hpp"
#include "platform/webview.hpp"

namespace tavrin::desktop_shell {

// Hooks `settings` so that its view recovers; `load_again` loads the view's page.
void recover_after_process_end(platform::App& app, platform::WebViewSettings& settings,
                               std::function<void(platform::WebView&)> load_again);

}  // namespace tavrin::desktop_shell
