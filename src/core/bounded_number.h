#pragma once

#include <cmath>
#include <concepts>

namespace atelier {

// A number from outside (the page, a file) as an integer within [low, high]:
// a cast of a double outside the target's range is undefined, so clamp first.
// NaN gives `low`.
template <std::integral T>
constexpr T boundedCast(double value, T low, T high) {
  if (std::isnan(value) || value <= static_cast<double>(low)) return low;
  if (value >= static_cast<double>(high)) return high;
  return static_cast<T>(value);
}

}  // namespace atelier
