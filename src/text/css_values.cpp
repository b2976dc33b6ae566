/*
 * Parses the CSS values the HTML import needs: lengths into layout units, colours into Color,
 * font-family lists into one comma-joined string, and a style attribute into name/value pairs.
 * leadingNumber is the number scanner that cssLength and cssColor build on. lowered case-folds
 * text so that units, keywords and colour names match in any case; the only shared data is the
 * constant table of named colours.
 */
#include "text/css_values.h"

#include "core/text_helpers.h"

#include <algorithm>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace atelier {
namespace {

// Casts to unsigned char first, because tolower on a negative char, such as a byte of a UTF-8
// sequence, is undefined.
std::string lowered(std::string_view text) {
  std::string result(text);
  for (auto& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct NamedColor {
  const char* name;
  uint32_t rgb;
};
constexpr std::array<NamedColor, 18> kNamedColors{{
    {"black", 0x000000}, {"white", 0xFFFFFF}, {"red", 0xFF0000}, {"green", 0x008000}, {"blue", 0x0000FF},
    {"yellow", 0xFFFF00}, {"gray", 0x808080}, {"grey", 0x808080}, {"silver", 0xC0C0C0}, {"maroon", 0x800000},
    {"purple", 0x800080}, {"fuchsia", 0xFF00FF}, {"lime", 0x00FF00}, {"olive", 0x808000}, {"navy", 0x000080},
    {"teal", 0x008080}, {"aqua", 0x00FFFF}, {"orange", 0xFFA500},
}};

}  // namespace

// Example: for " -1.5e3px" it skips the blank, reads the sign, the digits and the exponent, sets
// consumed to 7 (the 'p', counting the skipped blank) and returns -1500.
std::optional<double> leadingNumber(std::string_view text, std::size_t* consumed) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  }
  // A sign or a point alone is no number, and consumed is then left untouched.
  if (digits == 0) return std::nullopt;
  // The exponent is taken only when a digit follows, so "2em" reads 2 and leaves "em" for the
  // unit.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && isDigit(text[j])) {
      while (j < text.size() && isDigit(text[j])) ++j;
      i = j;
    }
  }
  if (consumed) *consumed = i;
  // strtod on a copy: the view need not end where the number does.
  return std::strtod(std::string(text.substr(start, i - start)).c_str(), nullptr);
}

// With 96 units per inch, "10pt" is 10*96/72 = 13.33 and "4.2mm" is about 15.87, and "120%" with
// em 16 is 19.2. The unit is matched after trimming and lowering, so "12 PX" is 12.
std::optional<double> cssLength(std::string_view text, double em) {
  text = trimmedWhitespace(text);
  std::size_t consumed = 0;
  auto value = leadingNumber(text, &consumed);
  if (!value || std::isnan(*value)) return std::nullopt;
  auto unit = lowered(trimmedWhitespace(text.substr(consumed)));
  if (unit == "px") return *value;
  if (unit == "pt") return *value * kLayoutUnitsPerInch / 72;
  if (unit == "pc") return *value * kLayoutUnitsPerInch / 6;
  if (unit == "mm") return *value * kLayoutUnitsPerInch / 25.4;
  if (unit == "cm") return *value * kLayoutUnitsPerInch / 2.54;
  if (unit == "in") return *value * kLayoutUnitsPerInch;
  if (unit == "em" || unit == "rem") return *value * em;
  if (unit == "%") return *value * em / 100;
  // A bare number counts only when it is zero: "0" is 0.0, while "5" gives nothing.
  if (unit.empty() && *value == 0) return 0.0;
  return std::nullopt;
}

std::optional<Color> cssColor(std::string_view text) {
  auto value = lowered(trimmedWhitespace(text));
  // Needs more than the '#', so a lone "#" falls through and matches no name.
  if (value.size() > 1 && value[0] == '#') {
    auto hex = std::string_view(value).substr(1);
    if (hex.size() != 3 && hex.size() != 4 && hex.size() != 6 && hex.size() != 8) return std::nullopt;
    for (char c : hex) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return colorFromHexString(hex);
  }
  if (value.starts_with("rgb(") || value.starts_with("rgba(")) {
    auto open = value.find('(');
    auto close = value.find(')', open);
    if (close == std::string::npos) return std::nullopt;
    std::array<double, 4> parts{0, 0, 0, 1};
    std::string_view rest = std::string_view(value).substr(open + 1, close - open - 1);
    std::size_t count = 0;
    while (!rest.empty() && count < parts.size()) {
      auto comma = rest.find(',');
      auto item = trimmedWhitespace(rest.substr(0, comma));
      auto number = leadingNumber(item);
      if (!number || !std::isfinite(*number)) return std::nullopt;
      bool percent = item.ends_with('%');
      // Colour parts divide by 255 and alpha stays as given, while percentages divide by 100 in
      // every position; then all are clamped to 0..1. So "rgb(255, 50%, 300)" gives 1, 0.5, 1, and
      // leadingNumber itself ignores the '%'.
      parts[count] = count < 3 ? (percent ? *number / 100 : *number / 255) : (percent ? *number / 100 : *number);
      parts[count] = std::clamp(parts[count], 0.0, 1.0);
      ++count;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (count < 3) return std::nullopt;
    return Color{parts[0], parts[1], parts[2], parts[3]};
  }
  if (value == "transparent") return Color{0, 0, 0, 0};
  for (const auto& named : kNamedColors) {
    if (value == named.name) {
      // Each channel comes from the packed value: orange 0xFFA500 gives 1, 165/255 ≈ 0.647 and 0.
      return Color{((named.rgb >> 16) & 0xFF) / 255.0, ((named.rgb >> 8) & 0xFF) / 255.0, (named.rgb & 0xFF) / 255.0, 1};
    }
  }
  return std::nullopt;
}

// Example: ` "My Font" , serif` gives "My Font,serif". A name left empty, as between the commas of
// "A,,B", is dropped, and quotes that do not match at both ends are kept.
std::string cssFontFamily(std::string_view text) {
  std::string result;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto name = trimmedWhitespace(text.substr(0, comma));
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front()) {
      name = trimmedWhitespace(name.substr(1, name.size() - 2));
    }
    if (!name.empty()) {
      if (!result.empty()) result += ',';
      result += name;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return result;
}

// Duplicates are kept in order, so a caller applying them in turn lets the later one win. Parts
// without a colon or with an empty name are dropped.
std::vector<std::pair<std::string, std::string>> cssDeclarations(std::string_view style) {
  std::vector<std::pair<std::string, std::string>> declarations;
  while (!style.empty()) {
    // A semicolon inside quotes belongs to the value (font names may hold one).
    std::size_t end = 0;
    char quote = 0;
    for (; end < style.size(); ++end) {
      char c = style[end];
      if (quote) {
        // An unclosed quote runs to the end of the text, which makes the rest one declaration.
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == ';') {
        break;
      }
    }
    auto declaration = style.substr(0, end);
    auto colon = declaration.find(':');
    if (colon != std::string_view::npos) {
      auto name = lowered(trimmedWhitespace(declaration.substr(0, colon)));
      auto value = trimmedWhitespace(declaration.substr(colon + 1));
      // Searches a lowered copy of the same length, so the index fits `value`: "red !IMPORTANT"
      // becomes "red".
      if (auto important = lowered(value).rfind("!important"); important != std::string::npos) {
        value = trimmedWhitespace(value.substr(0, important));
      }
      if (!name.empty()) declarations.emplace_back(std::move(name), std::string(value));
    }
    if (end >= style.size()) break;
    style.remove_prefix(end + 1);
  }
  return declarations;
}

}  // namespace atelier
