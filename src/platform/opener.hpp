#pragma once
#include <cstdio>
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
  // Hands `url` over and returns at once, without waiting even for its handler to be found; a
  // failure, which nobody is told, is written to standard error.
  virtual void open_url_detached(const std::string& url) {
    if (auto opened = open_url(url); !opened) {
      std::fprintf(stderr, "[Tavrin Desktop] failed to open %s: %s\n", url.c_str(),
                   opened.error().c_str());
    }
  }
};

}  // namespace tavrin::platform
