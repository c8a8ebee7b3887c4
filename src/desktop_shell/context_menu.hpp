#pragma once
// The native menu that replaces the web view's own context menu in the content pages.
#include "platform/app.hpp"
#include "platform/menu.hpp"

namespace tavrin::desktop_shell {

// Built afresh for each request, for the build's channel.
platform::Menu desktop_context_menu();

// Main thread. Pops the menu up on the main window at (x, y), in points from the top left corner
// of its content area; null, or the shell's failure text. Without a main window: null.
platform::InvokeReply show_desktop_context_menu(platform::App& app, double x, double y);

}  // namespace tavrin::desktop_shell
