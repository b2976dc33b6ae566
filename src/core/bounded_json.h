#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace atelier {

// JSON from outside is untrusted in shape: its nesting is checked without
// recursion before anything that recurses per level (copying, dumping,
// from_json) touches it. All functions are safe from any thread.
inline constexpr std::size_t kMaxJSONDepth = 512;

// Whether arrays and objects in the text nest deeper than maxDepth (a linear
// scan; the text need not be valid JSON).
bool textNestsDeeperThan(std::string_view text, std::size_t maxDepth);
// The same for a parsed value, walked with a stack of its own.
bool nestsDeeperThan(const nlohmann::json& value, std::size_t maxDepth);

// Parses a JSON text nested at most maxDepth levels; the error says why not
// (it may quote the text: pass it through logText before logging it).
std::expected<nlohmann::json, std::string> parseBoundedJSON(std::string_view text,
                                                            std::size_t maxDepth = kMaxJSONDepth);

// A value as a log line may carry it (see logText): written without recursion,
// never more than about `limit` bytes of it built, "… (N bytes)" when cut.
std::string logJSON(const nlohmann::json& value, std::size_t limit);
std::string logJSON(const nlohmann::json& value);

}  // namespace atelier
