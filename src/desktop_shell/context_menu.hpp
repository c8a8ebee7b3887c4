#pragma once
// The native menu that replaces the web view's own context menu in the web application's pages.
#include <string>

#include "platform/app.hpp"
#include "platform/menu.hpp"

namespace tavrin::desktop_shell {

// Built afresh for each request, for the build's channel and the configured host.
platform::Menu desktop_context_menu();

// Main thread. Pops the menu up on the calling web view's window `window_label` at (x, y), in
// points from the top left corner of its content area; null, or the shell's failure text.
// Without that window: null.
platform::InvokeReply show_desktop_context_menu(platform::App& app, const std::string& window_label,
                                                double x, double y);

}  // namespace tavrin::desktop_shell
