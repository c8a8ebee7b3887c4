#pragma once
#include <string>
#include <string_view>

namespace tavrin::platform::gtk {

// A fresh per-launch secret: 32 bytes from getrandom(2), as 64 lowercase hex digits.
std::string generate_invoke_key();

// Compares in time that depends on the length only, so a page cannot probe the key byte by byte.
bool invoke_key_matches(std::string_view expected, std::string_view given);

}  // namespace tavrin::platform::gtk
