#pragma once
#include <chrono>

namespace tavrin::e2e {

// Waits until a window manager announces itself on the display's root window.
bool wait_for_window_manager(std::chrono::milliseconds timeout);

}  // namespace tavrin::e2e
