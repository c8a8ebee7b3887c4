#pragma once
// The overlay title-bar buttons as a screenshot of a window's content area shows them: three
// glyphs centred on kButtonCentres in the top row, judged against the page's colour behind them
// or against their own circles.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>

#include "e2e/harness/screenshots.hpp"
#include "support/colour.hpp"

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
  int width() const { return gdk_pixbuf_get_width(pixbuf_); }
  int height() const { return gdk_pixbuf_get_height(pixbuf_); }
  Rgb at(int x, int y) const {
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf_) + y * gdk_pixbuf_get_rowstride(pixbuf_) +
                      x * gdk_pixbuf_get_n_channels(pixbuf_);
    return {p[0], p[1], p[2]};
  }
  // Keeps the `w` x `h` pixels from the top left corner as a PNG of their own.
  void save_corner(const std::string& file, int w, int h) const {
    GdkPixbuf* part =
        gdk_pixbuf_new_subpixbuf(pixbuf_, 0, 0, std::min(w, width()), std::min(h, height()));
    gdk_pixbuf_save(part, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(part);
  }

  // A title-bar button as drawn: the colour filling most of its disc (the circle, around a thin
  // glyph), the colour its glyph is drawn in, and their contrast ratio. The glyph's colour is what
  // fills its strokes: of the colours other than the circle's, the commonest, or one nearly as
  // common (an edge's even shade) that stands out more. A theme's 1-pixel shadow beside a glyph
  // of the circle's own colour is no glyph.
  struct ButtonLook {
    Rgb circle;
    Rgb glyph;
    double contrast = 1;
  };
  // The button centred on (cx, cy) logical pixels, with `scale` device pixels to each.
  ButtonLook button(int cx, int cy, int scale) const {
    using Counts = std::map<std::tuple<int, int, int>, int>;
    auto count_disc = [&](int radius) {
      Counts counts;
      const int r = radius * scale;
      for (int y = cy * scale - r; y <= cy * scale + r; ++y)
        for (int x = cx * scale - r; x <= cx * scale + r; ++x) {
          const int dx = x - cx * scale;
          const int dy = y - cy * scale;
          if (dx * dx + dy * dy > r * r || x < 0 || y < 0 || x >= width() || y >= height())
            continue;
          const Rgb p = at(x, y);
          ++counts[{p.r, p.g, p.b}];
        }
      return counts;
    };
    auto rgb = [](const std::tuple<int, int, int>& c) {
      return Rgb{std::get<0>(c), std::get<1>(c), std::get<2>(c)};
    };
    auto commonest = [](const Counts& counts) {
      return std::max_element(counts.begin(), counts.end(),
                              [](const auto& a, const auto& b) { return a.second < b.second; });
    };
    ButtonLook look;
    const Counts disc = count_disc(8);
    if (disc.empty()) return look;
    const auto circle = commonest(disc)->first;
    look.circle = look.glyph = rgb(circle);
    Counts glyph = count_disc(6);
    glyph.erase(circle);
    if (glyph.empty()) return look;
    const int most = commonest(glyph)->second;
    look.contrast = 0;
    for (const auto& [c, n] : glyph) {
      const double ratio = support::contrast_ratio(colour(rgb(c)), colour(look.circle));
      if (2 * n >= most && ratio > look.contrast) {
        look.contrast = ratio;
        look.glyph = rgb(c);
      }
    }
    return look;
  }
  static support::Rgb colour(Rgb p) {
    return {static_cast<std::uint8_t>(p.r), static_cast<std::uint8_t>(p.g),
            static_cast<std::uint8_t>(p.b)};
  }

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

inline std::string describe(const Shot::ButtonLook& look) {
  return support::css_hex(Shot::colour(look.glyph)) + " on " +
         support::css_hex(Shot::colour(look.circle)) + ", " + std::to_string(look.contrast) + ":1";
}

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
