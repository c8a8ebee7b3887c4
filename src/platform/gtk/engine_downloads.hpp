#pragma once
#include <webkit2/webkit2.h>

namespace tavrin::platform::gtk {

// The engine saves a file by itself for an attachment response, a download link or a frame whose
// document it cannot show, without asking anyone where. The program's pages save only through the
// program's own save panel, so every such download of `context` is cancelled before a destination
// is chosen, with one line on standard error.
void refuse_engine_downloads(WebKitWebContext* context);

}  // namespace tavrin::platform::gtk
