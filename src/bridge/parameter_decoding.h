#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace atelier {

// Types built straight from the raw parameter bytes rather than from JSON.
// A type of our own opts in with a static fromParameterBytes(string_view).
template <class T>
concept CustomDecodable = std::same_as<T, std::string> || std::same_as<T, int64_t> || std::same_as<T, double> ||
                          requires(std::string_view bytes) {
                            { T::fromParameterBytes(bytes) } -> std::same_as<T>;
                          };

// The page sends strings JSON-encoded: the first and last character (the
// quotes) are dropped without looking at them; escapes stay as they are.
// Invalid UTF-8 gives the empty text, as does a text shorter than two characters.
std::string decodeStringParameter(std::string_view bytes);
// Decimal with optional sign; anything else, or an overflow, gives 0.
int64_t decodeIntegerParameter(std::string_view bytes);
// A floating-point number in the C locale; anything else gives 0.
double decodeDoubleParameter(std::string_view bytes);
// Parameters of a structure: JSON nested at most kMaxJSONDepth levels, so
// that decoding (which recurses per level) cannot run out of stack. Throws
// the JSON parser's error, or std::invalid_argument for too deep a text.
nlohmann::json parseStructuredParameter(std::string_view bytes);

}  // namespace atelier
