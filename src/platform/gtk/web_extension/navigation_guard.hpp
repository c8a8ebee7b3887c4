#pragma once
#include <webkit2/webkit-web-extension.h>

namespace tavrin::platform::gtk {

// Guards the top-level requests of every page of `extension`, with the guard that the
// initialisation data names (or none, failing closed).
void start_navigation_guard(WebKitWebExtension* extension, GVariant* data);

}  // namespace tavrin::platform::gtk
