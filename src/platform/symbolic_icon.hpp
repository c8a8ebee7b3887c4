#pragma once
// A tray image as a symbolic icon: panels that recolour symbolic icons fill its shapes with their
// own text colour; panels that draw it as it is still show it on a dark and on a light bar.
#include <cstdint>
#include <span>
#include <string>

namespace tavrin::platform {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> pixels;  // rows of RGBA, straight alpha, `width * 4` bytes each
};

// An SVG of the image's shape, every pixel a rectangle of its opacity in mid grey, with a black
// outline around the shape's outside that leaves its holes clear: where a panel draws the icon as
// it is, the grey shows on a dark bar and the outline on a light one. Panels that recolour
// symbolic icons fill the shape and the outline alike with their own colour.
std::string symbolic_icon_svg(const RgbaImage& image);

}  // namespace tavrin::platform
