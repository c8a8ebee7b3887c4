#pragma once
// sRGB colours as interfaces use them: a hex text for style sheets, and the contrast between two
// colours as accessibility guidelines measure it.
#include <cstdint>
#include <string>

namespace tavrin::support {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// "#rrggbb", lower case.
std::string css_hex(Rgb colour);

// The relative luminance of an sRGB colour: 0 for black, 1 for white.
double relative_luminance(Rgb colour);

// (lighter + 0.05) / (darker + 0.05) of the two luminances: 1 for equal colours, 21 for black on
// white, whichever way round they are given.
double contrast_ratio(Rgb a, Rgb b);

}  // namespace tavrin::support
