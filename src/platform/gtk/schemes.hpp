#pragma once
#include <webkit2/webkit2.h>

namespace tavrin::platform::gtk {

class GtkApp;

inline constexpr const char* kLocalScheme = "tavrin";
inline constexpr const char* kIpcScheme = "tavrin-ipc";
inline constexpr const char* kLocalOrigin = "tavrin://localhost/";

// The program's own pages (tavrin://localhost/...), served by the configured local-scheme handler.
void register_local_scheme(WebKitWebContext* context, GtkApp& app);
// The page bridge's scheme: calls with a bytes payload, POST tavrin-ipc://localhost/<command>, and
// the raw-bytes replies the page fetches once.
void register_ipc_scheme(WebKitWebContext* context, GtkApp& app);

}  // namespace tavrin::platform::gtk
