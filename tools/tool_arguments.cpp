/*
 * Parses argv left to right, skipping the program name. Words not starting with "-", a lone "-"
 * and every word after "--" are positional. Options are looked up in the Spec, flags before
 * options with values.
 */
#include "tool_arguments.h"

#include <charconv>

namespace atelier::tools {

std::expected<ToolArguments, std::string> ToolArguments::parse(int argc, const char* const* argv, const Spec& spec) {
  ToolArguments parsed;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (optionsEnded || !argument.starts_with("-") || argument == "-") {
      parsed.positional.emplace_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    // Split at the first '=', so "--out=a=b" gives the value "a=b".
    auto equals = argument.find('=');
    std::string_view name = argument.substr(0, equals);
    // "-h" counts only when the Spec lists "--help".
    if (name == "-h") name = "--help";
    if (spec.flags.contains(name)) {
      if (equals != std::string_view::npos) return std::unexpected("the option " + std::string(name) + " takes no value");
      parsed.flags.emplace(name);
    } else if (spec.withValue.contains(name)) {
      std::string_view value;
      if (equals != std::string_view::npos) {
        value = argument.substr(equals + 1);
      } else if (i + 1 < argc) {
        // The next word is taken whatever it is: "--port --help" gives --port the value "--help".
        value = argv[++i];
      }
      if (value.empty()) return std::unexpected("the option " + std::string(name) + " needs a value");
      // Given twice, the last value wins.
      parsed.values[std::string(name)] = std::string(value);
    } else {
      return std::unexpected("unknown option " + std::string(argument));
    }
  }
  return parsed;
}

std::optional<std::string> ToolArguments::value(std::string_view name) const {
  auto found = values.find(name);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

std::expected<std::optional<long long>, std::string> ToolArguments::number(std::string_view name, long long low,
                                                                           long long high) const {
  auto text = value(name);
  // An absent option is no error: the caller gets an empty optional.
  if (!text) return std::nullopt;
  long long number = 0;
  // from_chars takes a leading '-' but no '+' or space, and anything left over, as in "12x", is
  // refused.
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number);
  if (error != std::errc() || end != text->data() + text->size() || number < low || number > high) {
    return std::unexpected("the option " + std::string(name) + " needs a whole number from " + std::to_string(low) +
                           " to " + std::to_string(high) + ", not " + *text);
  }
  return number;
}

}  // namespace atelier::tools
