#pragma once
// What the display shows of the main window, judged by a few pixel probes. A page's frames reach
// the display some time after the page says it painted, so a check takes screenshots until the
// probes pass or a deadline ends: it waits on what it checks, not on a guess of how long that
// takes.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness/e2e_driver.hpp"

namespace tavrin::e2e {

struct Rgb {
  int r, g, b;
};

struct PixelProbe {
  int x, y;
  Rgb want;
  std::string what;
};

// The probes that fail on the PNG `file`, as text; empty when every probe shows its colour within
// `tolerance` on each channel.
inline std::string failed_probes(const fs::path& file, const std::vector<PixelProbe>& probes,
                                 int tolerance = 8) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
  if (!pixbuf) {
    std::string text = error ? error->message : "no screenshot";
    g_clear_error(&error);
    return text;
  }
  std::string failed;
  for (const auto& [x, y, want, what] : probes) {
    if (x < 0 || y < 0 || x >= gdk_pixbuf_get_width(pixbuf) || y >= gdk_pixbuf_get_height(pixbuf)) {
      failed += what + " probe outside the screenshot; ";
      continue;
    }
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                      x * gdk_pixbuf_get_n_channels(pixbuf);
    if (std::abs(p[0] - want.r) > tolerance || std::abs(p[1] - want.g) > tolerance ||
        std::abs(p[2] - want.b) > tolerance)
      failed += what + " at (" + std::to_string(x) + "," + std::to_string(y) + ") is " +
                std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) +
                "; ";
  }
  g_object_unref(pixbuf);
  return failed;
}

// Screenshots the main window into `file` until the probes pass on one whose layout report
// `judged` accepts, or until `deadline`. Answers what failed on the last screenshot judged: empty
// once the probes pass.
inline std::string wait_for_pixels(
    ProgramRun& program, const fs::path& file, const std::vector<PixelProbe>& probes,
    std::chrono::steady_clock::time_point deadline,
    const std::function<bool(const nlohmann::json&)>& judged =
        [](const nlohmann::json&) { return true; },
    int tolerance = 8) {
  std::string failed = "no screenshot";
  for (auto now = std::chrono::steady_clock::now(); now < deadline;
       now = std::chrono::steady_clock::now()) {
    auto shot =
        program.layout(file, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    if (shot.contains("screenshot") && judged(shot)) {
      failed = failed_probes(file, probes, tolerance);
      if (failed.empty()) break;
    }
    std::this_thread::sleep_for(200ms);
  }
  return failed;
}

}  // namespace tavrin::e2e
