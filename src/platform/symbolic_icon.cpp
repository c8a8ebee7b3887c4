/*
 * Turns an RGBA image into SVG text, using its alpha and ignoring its colours. Pixels with any
 * opacity are ink; a flood fill from the image's edges then separates the transparent outside from
 * enclosed holes. Each row is scanned for runs, which become outline polygons where the outside
 * lies near ink and rectangles where there is ink, collected in two strings that end up as two
 * groups.
 */
#include "platform/symbolic_icon.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tavrin::platform {
namespace {

// The transparent pixels reachable from the image's edge through transparent pixels.
std::vector<bool> outside_of(const RgbaImage& image, const std::vector<bool>& ink) {
  const int w = image.width;
  const int h = image.height;
  std::vector<bool> outside(ink.size(), false);
  std::vector<int> stack;
  auto visit = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    const int i = y * w + x;
    if (ink[i] || outside[i]) return;
    // Marked before it is pushed, so a pixel enters the stack at most once.
    outside[i] = true;
    stack.push_back(i);
  };
  for (int x = 0; x < w; ++x) visit(x, 0), visit(x, h - 1);
  for (int y = 0; y < h; ++y) visit(0, y), visit(w - 1, y);
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    const int x = i % w;
    const int y = i / w;
    // Diagonal steps are left out, so a hole that meets the outside just at a corner stays a hole.
    visit(x - 1, y), visit(x + 1, y), visit(x, y - 1), visit(x, y + 1);
  }
  return outside;
}

}  // namespace

std::string symbolic_icon_svg(const RgbaImage& image) {
  const int w = image.width;
  const int h = image.height;
  // An empty size or too few bytes for four per pixel gives an empty string.
  if (w <= 0 || h <= 0 || image.pixels.size() < static_cast<std::size_t>(w) * h * 4) return {};
  auto alpha = [&](int x, int y) {
    return image.pixels[(static_cast<std::size_t>(y) * w + x) * 4 + 3];
  };
  std::vector<bool> ink(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ink[y * w + x] = alpha(x, y) > 0;
  const std::vector<bool> outside = outside_of(image, ink);
  // About one pixel wide where a panel shows the icon at half its size.
  const int radius = std::max(1, std::min(w, h) / 22);
  // Searches a square around the pixel, clipped to the image. A 64 by 64 image has radius 2 (64 /
  // 22), so the square is 5 by 5.
  auto near_ink = [&](int x, int y) {
    for (int dy = -radius; dy <= radius; ++dy)
      for (int dx = -radius; dx <= radius; ++dx) {
        const int nx = x + dx;
        const int ny = y + dy;
        if (nx >= 0 && ny >= 0 && nx < w && ny < h && ink[ny * w + nx]) return true;
      }
    return false;
  };

  std::string outline;
  std::string shape;
  char buffer[160];
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w;) {
      const int i = y * w + x;
      // Starts one past x, so the scan moves on even over holes and distant outside pixels, which
      // draw nothing.
      int end = x + 1;
      if (outside[i] && near_ink(x, y)) {
        while (end < w && outside[y * w + end] && near_ink(end, y)) ++end;
        std::snprintf(buffer, sizeof buffer, "<polygon points='%d,%d %d,%d %d,%d %d,%d'/>", x, y,
                      end, y, end, y + 1, x, y + 1);
        outline += buffer;
      } else if (ink[i]) {
        while (end < w && alpha(end, y) == alpha(x, y)) ++end;
        std::snprintf(buffer, sizeof buffer, "<rect x='%d' y='%d' width='%d' height='1'", x, y,
                      end - x);
        shape += buffer;
        // Full opacity is SVG's default and is left out; alpha 128 is written as 0.502.
        if (alpha(x, y) < 255) {
          std::snprintf(buffer, sizeof buffer, " fill-opacity='%.3f'", alpha(x, y) / 255.0);
          shape += buffer;
        }
        shape += "/>";
      }
      x = end;
    }
  }
  std::snprintf(buffer, sizeof buffer,
                "<svg xmlns='http://www.w3.org/2000/svg' width='%d' height='%d' "
                "viewBox='0 0 %d %d' shape-rendering='crispEdges'>",
                w, h, w, h);
  return std::string(buffer) + "<g fill='#000000'>" + outline + "</g><g fill='#808080'>" + shape +
         "</g></svg>\n";
}

}  // namespace tavrin::platform
