/*
 * Splits and joins "+"-separated identifiers and writes and reads the numbers they carry, so that
 * a time written by formatSeconds reads back to the same double through parseSeconds.
 */
#include "images/identifier.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace atelier {

std::vector<std::string> identifierFields(std::string_view identifier) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    auto plus = identifier.find('+', start);
    // With plus at npos the length is npos and substr takes the rest: "a+b" gives a and b, ""
    // gives one empty field, "a+" ends in an empty one.
    fields.emplace_back(identifier.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return fields;
}

std::string joinIdentifier(const std::vector<std::string>& fields) {
  std::string text;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += '+';
    text += fields[i];
  }
  return text;
}

std::optional<IdentifierParts> splitIdentifier(std::string_view identifier) {
  auto fields = identifierFields(identifier);
  if (fields.size() < 3) return std::nullopt;
  // "P+x+c+d" gives P, x and "c+d": the fields after the second are joined again, keeping any "+"
  // the last part held.
  return IdentifierParts{fields[0], fields[1], joinIdentifier({fields.begin() + 2, fields.end()})};
}

std::string formatSeconds(double seconds) {
  if (!std::isfinite(seconds)) return "0.0";
  // Fixed notation: an exponent's "+" ("1.6e+09") would split the identifier.
  // Room for the longest shortest form of a double (subnormals) and its sign.
  char buffer[400];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  if (error != std::errc()) return "0.0";
  std::string text(buffer, end);
  // Fixed notation of a whole number has no point: 1600000000 becomes "1600000000.0", while
  // 1702400000.25 stays as written.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::optional<double> parseSeconds(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be read; "inf" and "nan" parse but are refused as not finite.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<int64_t> parseDecimal(std::string_view text) {
  // from_chars takes no leading "+", so one is dropped first: "+12" reads 12, while "+" alone
  // leaves an empty field and gives nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace atelier
