#pragma once
// Runs shown_menu.py (see there) on a program: the texts of the pop-up menu it shows, read over the
// accessibility bus.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace tavrin::e2e {

// The texts of the menu `program` shows, or null when none shows within 30 s. With `closed`, waits
// until none shows and answers an empty list.
inline nlohmann::json shown_menu(const std::string& program, bool closed = false) {
  const std::string command = std::string(TAVRIN_PYTHON) + " " + TAVRIN_SHOWN_MENU + " " + program +
                              " 30" + (closed ? " --closed" : "");
  std::string output;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    if (::pclose(pipe) != 0) {
      std::fprintf(stderr, "%s", output.c_str());
      return nullptr;
    }
  }
  return closed ? nlohmann::json::array() : nlohmann::json::parse(output, nullptr, false);
}

}  // namespace tavrin::e2e
