/*
 * Reads a CSS page size value. The text is lowercased and split on whitespace, and each word is
 * taken as an orientation, a named size or a length converted to millimetres. The combination is
 * then checked and turned into an oriented PageSize; an unknown word, or a second orientation or
 * named size, gives nothing.
 */
#include "app/page_size.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string>
#include <vector>

namespace atelier {
namespace {

constexpr double kMinimumMM = 1;
// A length outside 1 to 10000 mm is refused by millimetres, which makes the whole value
// unreadable.
constexpr double kMaximumMM = 10000;

struct NamedSize {
  std::string_view name;
  double widthMM, heightMM;
};

// The CSS page-size keywords, portrait.
constexpr std::array<NamedSize, 10> kNamedSizes{{
    {"a5", 148, 210},  {"a4", 210, 297},    {"a3", 297, 420},     {"b5", 176, 250},     {"b4", 250, 353},
    {"jis-b5", 182, 257}, {"jis-b4", 257, 364}, {"letter", 215.9, 279.4}, {"legal", 215.9, 355.6}, {"ledger", 279.4, 431.8},
}};

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
  return result;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> result;
  std::string current;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!current.empty()) result.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) result.push_back(std::move(current));
  return result;
}

// "210mm" → 210; CSS units, 96 px to the inch.
std::optional<double> millimetres(const std::string& word) {
  double number = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), number);
  // The number must start the word, and the rest must be exactly one of the units below, so a bare
  // number is refused; e.g. "8.5in" gives 8.5 × 25.4 = 215.9 mm, "96px" gives 25.4 mm.
  if (error != std::errc() || end == word.data()) return std::nullopt;
  std::string_view unit(end, static_cast<size_t>(word.data() + word.size() - end));
  double factor = 0;
  if (unit == "mm") factor = 1;
  else if (unit == "cm") factor = 10;
  else if (unit == "q") factor = 0.25;
  else if (unit == "in") factor = 25.4;
  else if (unit == "pt") factor = 25.4 / 72;
  else if (unit == "pc") factor = 25.4 / 6;
  else if (unit == "px") factor = 25.4 / 96;
  else return std::nullopt;
  double result = number * factor;
  // Written negated so that a NaN result is refused too.
  if (!(result >= kMinimumMM && result <= kMaximumMM)) return std::nullopt;
  return result;
}

}  // namespace

std::optional<PageSize> parsePageSize(std::string_view value) {
  auto parts = words(lower(value));
  // A trailing "!important" is ignored.
  if (!parts.empty() && parts.back() == "!important") parts.pop_back();
  std::optional<bool> landscape;
  std::optional<PageSize> named;
  std::vector<double> lengths;
  for (const auto& part : parts) {
    if (part == "portrait" || part == "landscape") {
      if (landscape) return std::nullopt;
      landscape = part == "landscape";
    } else if (auto found = std::find_if(kNamedSizes.begin(), kNamedSizes.end(),
                                         [&](const NamedSize& size) { return size.name == part; });
               found != kNamedSizes.end()) {
      if (named) return std::nullopt;
      named = PageSize{found->widthMM, found->heightMM};
    } else if (auto length = millimetres(part)) {
      lengths.push_back(*length);
    } else {
      return std::nullopt;  // "auto", or something this reader does not know
    }
  }
  PageSize size;
  if (named && lengths.empty()) {
    size = *named;
  } else if (!named && lengths.size() == 1 && !landscape) {
    size = {lengths[0], lengths[0]};
  } else if (!named && lengths.size() == 2 && !landscape) {
    return PageSize{lengths[0], lengths[1]};
  } else if (!named && lengths.empty() && landscape) {
    return std::nullopt;  // an orientation alone keeps the printer's paper
  } else {
    return std::nullopt;
  }
  // Turns the sheet so that width exceeds height exactly when landscape was asked; e.g. "A5
  // landscape": 148 × 210, landscape true, 148 > 210 false, so it is swapped to 210 × 148; a
  // square never swaps.
  if (landscape.value_or(false) != (size.widthMM > size.heightMM)) std::swap(size.widthMM, size.heightMM);
  return size;
}

}  // namespace atelier
