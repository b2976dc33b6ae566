#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace atelier {

// First field of every picture and folder identifier: the source it belongs to.
inline constexpr std::string_view kFileSystemSourcePrefix = "TzFileSystemSourcePrefix";
inline constexpr std::string_view kMediaLibrarySourcePrefix = "TzMediaLibrarySourcePrefix";
inline constexpr std::string_view kPhotoKitSourcePrefix = "TzPhotoKitSourcePrefix";

// Identifiers are fields joined by "+"; the last field may hold "+" itself.
// Three or more parts give prefix, second field and the rest joined again;
// fewer give nothing. These functions keep no state: safe from any thread.
struct IdentifierParts {
  std::string prefix;
  std::string second;
  std::string rest;
  bool operator==(const IdentifierParts&) const = default;
};
std::optional<IdentifierParts> splitIdentifier(std::string_view identifier);

// Every "+"-separated field.
std::vector<std::string> identifierFields(std::string_view identifier);
std::string joinIdentifier(const std::vector<std::string>& fields);

// Seconds since 1970 as identifiers carry them: the shortest text in fixed
// notation that reads back to the same double, always with a fraction
// ("0.0", "1600000000.0", "1702400000.25"), never with an exponent.
std::string formatSeconds(double seconds);
// Decimal readers of identifier fields (C locale, the whole field): nothing
// when the field is not such a number.
std::optional<double> parseSeconds(std::string_view text);
std::optional<int64_t> parseDecimal(std::string_view text);

}  // namespace atelier
