/*
 * Feeds parsePageSize the page sizes a page can declare and checks the millimetre size, or none
 * where the printer keeps its own paper. It reads lengths in mm, cm, in, pt and px, a single
 * length for both sides, and named paper sizes turned by landscape or portrait in either order.
 * Empty, zero, negative, huge, nan, unitless or extra values give none.
 */
#include "app/page_size.h"

#include <gtest/gtest.h>

#include <cmath>

namespace atelier {
namespace {

TEST(PageSize, ReadsTheSizesAPageDeclares) {
  struct Case {
    const char* value;
    std::optional<PageSize> expected;
  };
  // Worked conversions: 8.5in is 8.5 × 25.4 = 215.9mm, 595.28pt is 595.28 / 72 × 25.4 = 210mm,
  // 793.7px is 793.7 / 96 × 25.4 = 210mm.
  const Case cases[] = {
      {"210mm 210mm", PageSize{210, 210}},
      {"210.000mm 297.000mm", PageSize{210, 297}},
      {"  15CM  ", PageSize{150, 150}},
      {"8.5in 11in", PageSize{215.9, 279.4}},
      {"A4", PageSize{210, 297}},
      {"a5 landscape", PageSize{210, 148}},
      {"landscape letter", PageSize{279.4, 215.9}},
      {"A4 portrait !important", PageSize{210, 297}},
      {"595.28pt 595.28pt", PageSize{210, 210}},
      {"793.7px 396.85px", PageSize{210, 105}},
      // Nothing the printer could use: its own paper stays.
      {"auto", std::nullopt},
      {"", std::nullopt},
      {"landscape", std::nullopt},
      {"210mm 210mm 210mm", std::nullopt},
      {"210mm landscape", std::nullopt},
      {"A4 A5", std::nullopt},
      {"0mm 210mm", std::nullopt},
      {"-210mm 210mm", std::nullopt},
      {"1e308mm", std::nullopt},
      {"nanmm", std::nullopt},
      {"210 210", std::nullopt},
      {"210furlong", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    auto size = parsePageSize(value);
    ASSERT_EQ(size.has_value(), expected.has_value()) << value;
    if (!size) continue;
    // Converted values are compared within 0.01mm, so rounding in the conversions passes.
    EXPECT_NEAR(size->widthMM, expected->widthMM, 0.01) << value;
    EXPECT_NEAR(size->heightMM, expected->heightMM, 0.01) << value;
  }
}

}  // namespace
}  // namespace atelier
