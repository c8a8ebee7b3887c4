#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace tavrin::desktop_diagnostics {

// The name the system shows for a thread: Linux keeps at most 15 bytes, cut on a character
// boundary.
std::string system_thread_name(std::string_view name);

// Starts a detached thread with the default stack size. A name the system refuses is no failure.
platform::Status start_named_thread(const char* name, std::function<void()> job);

// Starts `argv` through the program search path, never a shell, and reaps it in the background.
platform::Status launch_detached(const std::vector<std::string>& argv);

}  // namespace tavrin::desktop_diagnostics
