#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace atelier {

// Writes JSON text the way the page has always received it: every "/" is
// escaped as "\/", integral doubles print without a fraction, other doubles
// in their shortest exact form, non-ASCII text as UTF-8. Fragments (a bare
// string, number or boolean) are allowed. Fails on NaN, infinity and binary.
std::expected<std::string, std::string> writeJSON(const nlohmann::json& value);

// Pieces of the same form, for answers written straight as text (large
// listings) without building a value first.
void appendJSONString(std::string& out, std::string_view raw);
// False (nothing written) on NaN or infinity.
bool appendJSONNumber(std::string& out, double value);

}  // namespace atelier
