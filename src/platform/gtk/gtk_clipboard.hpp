#pragma once
#include <memory>

#include "platform/clipboard.hpp"

namespace tavrin::platform::gtk {

// The display's CLIPBOARD selection. Call on the main thread after gtk_init; without a display
// the returned clipboard fails every write.
std::shared_ptr<Clipboard> make_gtk_clipboard();

}  // namespace tavrin::platform::gtk
