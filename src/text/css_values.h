#pragma once

#include "core/color.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace atelier {

// One CSS pixel per layout unit: 96 of them to the inch.
inline constexpr double kLayoutUnitsPerInch = 96;

// The number a text starts with, as a leading-number parser reads it: blanks,
// an optional sign, digits, an optional fraction and exponent; it stops at
// the first other character. Nothing when there is no number.
std::optional<double> leadingNumber(std::string_view text, std::size_t* consumed = nullptr);

// A CSS length ("12px", "4.2mm", "10pt", "1.5em", "120%") in layout units;
// `em` is the length of 1em (and of 100%). Nothing for other texts.
std::optional<double> cssLength(std::string_view text, double em);
// "#rgb", "#rrggbb", "#rrggbbaa", "rgb(…)", "rgba(…)" or a common colour name.
std::optional<Color> cssColor(std::string_view text);
// A font-family list without quotes and blanks around the names: "A,B,serif".
std::string cssFontFamily(std::string_view text);
// The declarations of a style attribute, names lowercased, in order.
std::vector<std::pair<std::string, std::string>> cssDeclarations(std::string_view style);

}  // namespace atelier
