#pragma once
#include <string>

#include "support/expected.hpp"

namespace tavrin::platform {

// Every fallible shell operation answers a value or the shell's own error text.
template <class T>
using Result = support::Expected<T, std::string>;
using Status = support::Status;
using support::unexpected;

}  // namespace tavrin::platform
