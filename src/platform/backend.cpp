/*
 * Prints a last message to stderr and ends the process without running destructors or exit
 * handlers.
 */
#include "platform/backend.hpp"

#include <cstdio>
#include <cstdlib>

namespace tavrin::platform {

void fatal_exit(const std::string& message, int code) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace tavrin::platform
