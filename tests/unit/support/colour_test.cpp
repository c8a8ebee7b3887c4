#include "support/colour.hpp"

#include <gtest/gtest.h>

namespace {

using tavrin::support::contrast_ratio;
using tavrin::support::css_hex;
using tavrin::support::Rgb;

TEST(Colour, ContrastRatiosMatchTheGuidelinesFigures) {
  struct Case {
    Rgb a, b;
    double ratio;
  };
  const Case cases[] = {
      {{0, 0, 0}, {255, 255, 255}, 21.0},
      {{255, 255, 255}, {0, 0, 0}, 21.0},           // either way round
      {{0x76, 0x76, 0x76}, {255, 255, 255}, 4.54},  // the lightest grey for body text on white
      {{0x95, 0x95, 0x95}, {255, 255, 255}, 3.0},   // about the bar for interface parts
      {{0xee, 0xee, 0xee}, {0xee, 0xee, 0xec}, 1.0},
      {{255, 0, 0}, {255, 255, 255}, 4.0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(contrast_ratio(c.a, c.b), c.ratio, 0.02) << css_hex(c.a) << " on " << css_hex(c.b);
}

TEST(Colour, HexTextIsLowerCaseWithSixDigits) {
  EXPECT_EQ(css_hex({0x0a, 0xbc, 0xff}), "#0abcff");
  EXPECT_EQ(css_hex({0, 0, 0}), "#000000");
}

}  // namespace
