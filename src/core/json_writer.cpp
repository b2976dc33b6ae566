/*
 * Serialises JSON by hand in the page's format. appendJSONString and appendJSONNumber write single
 * values, and a recursive append walks arrays and objects through them, keeping the first error
 * and stopping there. writeJSON returns the text or that error.
 */
#include "core/json_writer.h"

#include <glib.h>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace atelier {

void appendJSONString(std::string& out, std::string_view raw) {
  // Names read from disk may carry invalid UTF-8; the page gets U+FFFD instead.
  std::string repaired;
  if (!g_utf8_validate(raw.data(), static_cast<gssize>(raw.size()), nullptr)) {
    gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
    repaired = valid;
    g_free(valid);
    // repaired is declared outside the branch so that raw can keep pointing into it.
    raw = repaired;
  }
  out += '"';
  // Runs that need no escape are copied whole.
  size_t start = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    auto c = static_cast<unsigned char>(raw[i]);
    // Bytes from 0x80 upward pass, so UTF-8 stays as it is; for "a/b", the run "a" is copied at
    // the slash, then "\/" is written, and "b" is added after the loop.
    if (c >= 0x20 && c != '"' && c != '\\' && c != '/') continue;
    out.append(raw, start, i - start);
    start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
      }
    }
  }
  out.append(raw, start, raw.size() - start);
  out += '"';
}

bool appendJSONNumber(std::string& out, double value) {
  if (!std::isfinite(value)) return false;
  char buffer[64];
  std::to_chars_result result;
  // 3.0 prints as "3", while 1e20 and 0.5 take the shortest round-trip form, "1e+20" and "0.5".
  if (value == std::trunc(value) && std::fabs(value) < 1e17) {
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
  } else {
    result = std::to_chars(buffer, buffer + sizeof buffer, value);
  }
  out.append(buffer, result.ptr);
  return true;
}

namespace {

bool append(std::string& out, const nlohmann::json& value, std::string& error) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: out += "null"; return true;
    case nlohmann::json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return true;
    case nlohmann::json::value_t::number_integer: out += std::to_string(value.get<int64_t>()); return true;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(value.get<uint64_t>()); return true;
    case nlohmann::json::value_t::number_float:
      if (!appendJSONNumber(out, value.get<double>())) {
        error = "Invalid number value (NaN or infinity) in JSON write";
        return false;
      }
      return true;
    case nlohmann::json::value_t::string: appendJSONString(out, value.get_ref<const std::string&>()); return true;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        // Recursion uses one frame per nesting level; on an error, writeJSON drops the partial
        // text.
        if (!append(out, element, error)) return false;
      }
      out += ']';
      return true;
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      // Keys come in the value's own iteration order and are escaped like strings.
      for (const auto& [key, element] : value.items()) {
        if (!first) out += ',';
        first = false;
        appendJSONString(out, key);
        out += ':';
        if (!append(out, element, error)) return false;
      }
      out += '}';
      return true;
    }
    // Binary and discarded values end here.
    default:
      error = "Invalid type in JSON write";
      return false;
  }
}

}  // namespace

std::expected<std::string, std::string> writeJSON(const nlohmann::json& value) {
  std::string out;
  std::string error;
  if (!append(out, value, error)) return std::unexpected(error);
  return out;
}

}  // namespace atelier
