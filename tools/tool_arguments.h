#pragma once

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace atelier::tools {

// The command line of a tool: positional arguments and "--name VALUE" /
// "--name=VALUE" options in any order; "--" ends the options. An unknown
// option, a missing value or a value given to a flag is refused with a
// message that names it. Runs on the caller's thread.
struct ToolArguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string, std::less<>> values;
  std::set<std::string, std::less<>> flags;

  struct Spec {
    std::set<std::string_view> withValue;  // "--resources", ...
    std::set<std::string_view> flags;      // "--help", ...
  };
  static std::expected<ToolArguments, std::string> parse(int argc, const char* const* argv, const Spec& spec);

  bool has(std::string_view flag) const { return flags.contains(flag); }
  std::optional<std::string> value(std::string_view name) const;
  // A whole decimal number within [low, high]; the message says which option is wrong.
  std::expected<std::optional<long long>, std::string> number(std::string_view name, long long low,
                                                              long long high) const;
};

// Exit statuses shared by the tools.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

}  // namespace atelier::tools
