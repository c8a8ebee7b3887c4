#pragma once
// Answers the program's GTK file panel from a test through answer_panel.py (see there), on X11 or,
// with WAYLAND_DISPLAY and TAVRIN_E2E_TYPE_KEYS in `environment` (variable assignments as a shell
// takes them), on that Wayland compositor.
#include <cstdio>
#include <filesystem>
#include <string>

namespace tavrin::e2e {

// Answers the file panel that the program is about to show, as a user would, through its
// accessibility interface: waits for the panel, puts `path` into its entry and accepts.
inline bool answer_panel(const std::filesystem::path& path, const std::string& environment = "") {
  const std::string command = environment + " " + std::string(TAVRIN_PYTHON) + " " +
                              TAVRIN_ANSWER_PANEL + " '" + path.string() + "' 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  if (!output.empty()) std::fprintf(stderr, "%s", output.c_str());
  return status == 0;
}

}  // namespace tavrin::e2e
