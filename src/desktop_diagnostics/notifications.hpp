#pragma once
#include <string>

#include "platform/app.hpp"

namespace tavrin::desktop_diagnostics {

// Posts a plain system notification; a failure is dropped.
void notify(platform::App& app, const std::string& title, const std::string& body);

}  // namespace tavrin::desktop_diagnostics
