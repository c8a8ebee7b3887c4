#include "platform/symbolic_icon.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using tavrin::platform::RgbaImage;
using tavrin::platform::symbolic_icon_svg;
using Pixel = std::pair<int, int>;

// A picture drawn in text: '#' opaque, '+' half opaque, anything else clear.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  explicit Picture(const std::vector<std::string>& rows)
      : width(static_cast<int>(rows[0].size())), height(static_cast<int>(rows.size())) {
    for (const auto& row : rows)
      for (char c : row) {
        const std::uint8_t a = c == '#' ? 255 : c == '+' ? 128 : 0;
        pixels.insert(pixels.end(), {0, 0, 0, a});
      }
  }
  RgbaImage image() const { return {width, height, pixels}; }
};

// The pixels the SVG's outline polygons cover, and the opacity of each pixel of its shape.
struct Drawn {
  std::set<Pixel> outline;
  std::map<Pixel, std::string> shape;  // "1" where opaque
};

Drawn read_back(const std::string& svg) {
  Drawn drawn;
  const std::regex polygon("<polygon points='(\\d+),(\\d+) (\\d+),\\d+ \\d+,\\d+ \\d+,\\d+'/>");
  for (std::sregex_iterator m(svg.begin(), svg.end(), polygon), end; m != end; ++m)
    for (int x = std::stoi((*m)[1]); x < std::stoi((*m)[3]); ++x)
      drawn.outline.insert({x, std::stoi((*m)[2])});
  const std::regex rect(
      "<rect x='(\\d+)' y='(\\d+)' width='(\\d+)' height='1'(?: fill-opacity='([0-9.]+)')?/>");
  for (std::sregex_iterator m(svg.begin(), svg.end(), rect), end; m != end; ++m) {
    const int x0 = std::stoi((*m)[1]);
    for (int x = x0; x < x0 + std::stoi((*m)[3]); ++x)
      drawn.shape[{x, std::stoi((*m)[2])}] = (*m)[4].matched ? (*m)[4].str() : "1";
  }
  return drawn;
}

TEST(SymbolicIcon, ShapeKeepsItsOpacityAndTheOutlineRingsItsOutsideOnly) {
  // A frame with a hole, and a half-opaque pixel in its right edge.
  const Picture picture({
      "........",
      "........",
      "..####..",
      "..#..+..",
      "..#..#..",
      "..####..",
      "........",
      "........",
  });
  const std::string svg = symbolic_icon_svg(picture.image());
  ASSERT_TRUE(svg.starts_with("<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'"))
      << svg;
  const Drawn drawn = read_back(svg);

  std::map<Pixel, std::string> shape;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      if (const auto a = picture.pixels[(y * picture.width + x) * 4 + 3])
        shape[{x, y}] = a == 255 ? "1" : "0.502";
  EXPECT_EQ(drawn.shape, shape);

  std::set<Pixel> ring;  // one pixel around the frame; the hole stays clear
  for (int y = 1; y <= 6; ++y)
    for (int x = 1; x <= 6; ++x)
      if (x == 1 || x == 6 || y == 1 || y == 6) ring.insert({x, y});
  EXPECT_EQ(drawn.outline, ring);
}

TEST(SymbolicIcon, OutlineGrowsWithTheImageAndStopsAtItsEdge) {
  // 44 pixels wide: an outline of two pixels, cut off where the shape touches the edge.
  std::vector<std::string> rows(44, std::string(44, '.'));
  rows[0][0] = '#';
  const Drawn drawn = read_back(symbolic_icon_svg(Picture(rows).image()));
  const std::set<Pixel> want = {{1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
  EXPECT_EQ(drawn.outline, want);
}

TEST(SymbolicIcon, ImageTooShortForItsSizeGivesNothing) {
  const std::vector<std::uint8_t> pixels(10);
  EXPECT_EQ(symbolic_icon_svg({4, 4, pixels}), "");
}

}  // namespace
