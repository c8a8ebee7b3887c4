// The program's web process extension: the navigation guard of its pages and the page bridge's
// channel. Loaded into every web process the engine starts, before any page of it exists.
#include <webkit2/webkit-web-extension.h>

#include "platform/gtk/web_extension/ipc_channel.hpp"
#include "platform/gtk/web_extension/navigation_guard.hpp"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, GVariant* data) {
  tavrin::platform::gtk::start_ipc_channel(extension);
  tavrin::platform::gtk::start_navigation_guard(extension, data);
}
