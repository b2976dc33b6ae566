/*
 * Checks how colorFromHexString turns text into RGBA parts between 0 and 1. The number of digits
 * after an optional "#" or "0x" picks the form: 3 or 4 digits scale each digit by 15, and 6 or 8
 * digits scale each pair by 255. Any other length gives opaque black.
 */
#include "core/color.h"

#include <gtest/gtest.h>

namespace atelier {
namespace {

TEST(Color, FromHexString) {
  struct Case {
    std::string text;
    Color color;
  };
  const std::vector<Case> cases = {
      {"#1a2b3c", {0x1a / 255.0, 0x2b / 255.0, 0x3c / 255.0, 1}},
      {"0xF00", {1, 0, 0, 1}},
      {"F008", {1, 0, 0, 8 / 15.0}},
      {"#11223344", {0x11 / 255.0, 0x22 / 255.0, 0x33 / 255.0, 0x44 / 255.0}},
      {"abc12", {0, 0, 0, 1}},
      {"#", {0, 0, 0, 1}},
      {"#zz0000", {0, 0, 0, 1}},  // no digits read: 0, yet six characters
      {"#12zz56", {0, 0, 0x12 / 255.0, 1}},  // reading stops at "z": the value is 0x12
  };
  // Each check streams the case's text, so a failure names the input that caused it.
  for (const auto& c : cases) {
    auto color = colorFromHexString(c.text);
    EXPECT_DOUBLE_EQ(color.red, c.color.red) << c.text;
    EXPECT_DOUBLE_EQ(color.green, c.color.green) << c.text;
    EXPECT_DOUBLE_EQ(color.blue, c.color.blue) << c.text;
    EXPECT_DOUBLE_EQ(color.alpha, c.color.alpha) << c.text;
  }
}

}  // namespace
}  // namespace atelier
