#pragma once
#include <filesystem>

#include "platform/result.hpp"
#include "platform/window.hpp"

namespace tavrin::platform::gtk {

// Saves what the window's content area shows on screen as a PNG. Main thread only; the window must
// be a shown window of the GTK backend.
Status save_window_png(Window& window, const std::filesystem::path& file);

}  // namespace tavrin::platform::gtk
