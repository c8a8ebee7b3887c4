#pragma once
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace tavrin::platform {

// The system opener: hands a URL to the user's default handler, or starts a program from an
// argument vector. Neither ever goes through a shell. Registered as app state by the backend;
// callable from any thread, and neither waits for what it starts.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open_url(const std::string& url) = 0;
  virtual Status launch(const std::vector<std::string>& argv) = 0;
};

}  // namespace tavrin::platform
