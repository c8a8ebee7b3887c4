#pragma once
#include <string>

#include "platform/result.hpp"

namespace tavrin::platform {

// The system clipboard, opened when the backend starts. A clipboard that could not be opened
// keeps that failure: every write then fails at once. Main thread only.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the clipboard's content with plain text, kept after the program exits where the
  // desktop can keep it.
  virtual Status write_text(const std::string& text) = 0;
};

}  // namespace tavrin::platform
