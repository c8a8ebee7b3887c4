/*
 * Formats colours as hex text and compares their brightness: channels are linearised, weighted
 * into a luminance, and two luminances give a contrast.
 */
#include "support/colour.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavrin::support {
namespace {

double linear(std::uint8_t channel) {
  const double c = channel / 255.0;
  // Channel 10 (0.039) takes the straight part, 11 (0.043) the power curve.
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

std::string css_hex(Rgb colour) {
  // Seven characters and the terminating NUL.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
  return text;
}

double relative_luminance(Rgb colour) {
  return 0.2126 * linear(colour.r) + 0.7152 * linear(colour.g) + 0.0722 * linear(colour.b);
}

double contrast_ratio(Rgb a, Rgb b) {
  const double la = relative_luminance(a);
  const double lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace tavrin::support
