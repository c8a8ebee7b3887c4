#pragma once
#include "platform/app.hpp"

namespace tavrin::platform {

// Chooses how the program meets the desktop: the GTK backend in the product, the headless one in
// tests. run() owns the calling (main) thread until the program ends and answers the exit code.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual int run(AppConfig config, Handlers handlers, ProcessInfo process) = 0;
};

// Writes the fatal start-up text the way every backend reports it.
[[noreturn]] void fatal_exit(const std::string& message, int code = 101);

}  // namespace tavrin::platform
