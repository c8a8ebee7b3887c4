#pragma once
#include <functional>

#include "platform/app.hpp"

namespace tavrin::updates {

// What the update flows call back into the shell for; the shell registers it at setup.
struct UpdateShellLinks {
  std::function<void(platform::App&)> show_main_window;
};

void show_main_window_for_updates(platform::App& app);

}  // namespace tavrin::updates
