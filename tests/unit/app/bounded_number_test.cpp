/*
 * Tests that boundedCast turns a double into an integer within given bounds, including infinities,
 * NaN and values past the target type's range.
 */
#include "core/bounded_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace atelier {
namespace {

// 5.7 becomes 5, so the fraction is dropped; -5.7, negative infinity and NaN all land on the lower
// bound 1.
TEST(BoundedCast, NumbersFromOutsideLandWithinTheirRange) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    int expected;
  } rows[] = {
      {5.7, 5}, {-5.7, 1}, {1e10, 32767}, {-1e10, 1}, {inf, 32767}, {-inf, 1}, {std::nan(""), 1}, {32767, 32767},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(boundedCast(row.value, 1, 32767), row.expected) << row.value;
  }
  // 1e300 and 1e15 are beyond int64_t and uint32_t, and both come out as the type's maximum.
  EXPECT_EQ(boundedCast<int64_t>(1e300, 0, std::numeric_limits<int64_t>::max()), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(boundedCast<uint32_t>(1e15, 0, std::numeric_limits<uint32_t>::max()), std::numeric_limits<uint32_t>::max());
}

}  // namespace
}  // namespace atelier
