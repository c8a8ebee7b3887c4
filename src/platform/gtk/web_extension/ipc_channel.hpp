#pragma once
#include <webkit2/webkit-web-extension.h>

namespace tavrin::platform::gtk {

// Gives the top frame of every page of `extension` the page bridge's channel to its web view.
void start_ipc_channel(WebKitWebExtension* extension);

}  // namespace tavrin::platform::gtk
