#pragma once
// The overlay title-bar buttons as a screenshot of a window's content area shows them: three
// glyphs centred on kButtonCentres in the top row, judged against the page's colour behind them.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "e2e/harness/screenshots.hpp"

namespace tavrin::e2e {

// The centres of close, minimise and maximise in the content area, at y = 22.
inline constexpr int kButtonCentres[] = {22, 42, 62};

// Pixels of one window's content area, as the display showed them.
class Shot {
 public:
  explicit Shot(const std::string& file) {
    GError* error = nullptr;
    pixbuf_ = gdk_pixbuf_new_from_file(file.c_str(), &error);
    if (!pixbuf_) error_ = error ? error->message : "no screenshot";
    g_clear_error(&error);
  }
  ~Shot() {
    if (pixbuf_) g_object_unref(pixbuf_);
  }
  Shot(const Shot&) = delete;
  Shot& operator=(const Shot&) = delete;
  bool ok() const { return pixbuf_ != nullptr; }
  const std::string& error() const { return error_; }

  struct Box {
    int differing = 0;  // pixels far from the background colour
    int darkest = 255;  // the lowest luminance seen
  };
  // The 14 x 14 pixels centred on (cx, cy), against `background`.
  Box box(int cx, int cy, Rgb background) const {
    Box out;
    const int channels = gdk_pixbuf_get_n_channels(pixbuf_);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf_);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf_);
    for (int y = cy - 7; y < cy + 7; ++y) {
      for (int x = cx - 7; x < cx + 7; ++x) {
        if (x < 0 || y < 0 || x >= gdk_pixbuf_get_width(pixbuf_) ||
            y >= gdk_pixbuf_get_height(pixbuf_))
          continue;
        const guchar* p = pixels + y * stride + x * channels;
        if (std::abs(p[0] - background.r) > 40 || std::abs(p[1] - background.g) > 40 ||
            std::abs(p[2] - background.b) > 40)
          ++out.differing;
        out.darkest = std::min(out.darkest, (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000);
      }
    }
    return out;
  }

 private:
  GdkPixbuf* pixbuf_ = nullptr;
  std::string error_;
};

// What is wrong with a settings window's buttons on `background`: close active, minimise and
// maximise greyed beside it. Empty when they look so.
inline std::string settings_buttons_failures(const Shot& shot, Rgb background) {
  auto close = shot.box(kButtonCentres[0], 22, background);
  auto minimise = shot.box(kButtonCentres[1], 22, background);
  auto maximise = shot.box(kButtonCentres[2], 22, background);
  if (close.differing < 8 || minimise.differing < 4 || maximise.differing < 4)
    return "a button is missing";
  if (minimise.darkest - close.darkest < 30 || maximise.darkest - close.darkest < 30)
    return "minimise (" + std::to_string(minimise.darkest) + ") and maximise (" +
           std::to_string(maximise.darkest) + ") are not greyed beside close (" +
           std::to_string(close.darkest) + ")";
  return "";
}

}  // namespace tavrin::e2e
