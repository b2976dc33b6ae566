/*
 * Turns the raw bytes of a page call's parameters into a string, a whole number, a floating-point
 * number or JSON. Strings lose their first and last UTF-8 character, numbers go through from_chars
 * after a single leading plus is dropped, and structures are checked for nesting depth before the
 * JSON parser sees them. Invalid UTF-8 or unparsable input gives the empty text or zero rather
 * than an error.
 */
#include "bridge/parameter_decoding.h"

#include "core/bounded_json.h"

#include <glib.h>

#include <charconv>
#include <stdexcept>
#include <system_error>

namespace atelier {
namespace {

bool isValidUTF8(std::string_view bytes) {
  return g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
}

// The sign handling both number rules share; from_chars takes no "+".
std::string_view withoutPlus(std::string_view text) {
  // "+5" becomes "5"; "+-5" and "++5" keep their plus, so from_chars fails and the result is 0; a
  // lone "+" becomes empty text, which parseWhole also turns into 0.
  if (text.starts_with("+") && !(text.size() > 1 && (text[1] == '-' || text[1] == '+'))) text.remove_prefix(1);
  return text;
}

template <class Number>
Number parseWhole(std::string_view bytes) {
  // "0" parses to zero, the same value every failed parse gives.
  if (!isValidUTF8(bytes)) bytes = "0";
  auto text = withoutPlus(bytes);
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Partial parses count as failures: "12abc" stops at 'a' and gives 0, and an out-of-range value
  // gives 0 as well.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return Number{};
  return value;
}

}  // namespace

std::string decodeStringParameter(std::string_view bytes) {
  if (!isValidUTF8(bytes)) return {};
  // Whole characters, not bytes: the first and the last code point go.
  if (g_utf8_strlen(bytes.data(), static_cast<gssize>(bytes.size())) < 2) return {};
  const char* begin = g_utf8_next_char(bytes.data());
  // The slice runs from after the first character to the start of the last one, so a multibyte
  // quote-like character is never cut in half.
  const char* end = g_utf8_find_prev_char(bytes.data(), bytes.data() + bytes.size());
  return std::string(begin, end);
}

int64_t decodeIntegerParameter(std::string_view bytes) { return parseWhole<int64_t>(bytes); }
double decodeDoubleParameter(std::string_view bytes) { return parseWhole<double>(bytes); }

nlohmann::json parseStructuredParameter(std::string_view bytes) {
  // Checked on the text so that the recursive parser never meets a nesting too deep for it.
  if (textNestsDeeperThan(bytes, kMaxJSONDepth)) {
    throw std::invalid_argument("parameters nested deeper than " + std::to_string(kMaxJSONDepth) + " levels");
  }
  return nlohmann::json::parse(bytes);
}

}  // namespace atelier
