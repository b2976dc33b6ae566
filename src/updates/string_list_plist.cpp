/*
 * Writes and reads XML property lists that hold a single array of strings. The writer escapes the
 * three XML metacharacters and control bytes. The reader accepts only that shape: string or
 * empty-string elements inside one array, with whitespace between them. It reverses the escapes
 * and returns nothing for any other input rather than a partial list.
 */
#include "updates/string_list_plist.h"

#include "core/text_helpers.h"

#include <charconv>
#include <string_view>

namespace atelier {
namespace {

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

void appendEscaped(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default:
        // Control characters are not XML text; a character reference carries them.
        if (c < 0x20 && c != '\t' && c != '\n') {
          out += "&#" + std::to_string(c) + ";";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

std::optional<std::string> unescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    auto end = text.find(';', i);
    // An ampersand with no later semicolon counts as malformed, not as a literal character.
    if (end == std::string_view::npos) return std::nullopt;
    auto entity = text.substr(i + 1, end - i - 1);
    if (entity == "amp") out += '&';
    else if (entity == "lt") out += '<';
    else if (entity == "gt") out += '>';
    else if (entity == "quot") out += '"';
    else if (entity == "apos") out += '\'';
    else if (entity.size() > 1 && entity[0] == '#') {
      bool hex = entity[1] == 'x';
      auto digits = entity.substr(hex ? 2 : 1);
      unsigned value = 0;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
      // Only the single bytes this writer produces.
      if (ec != std::errc() || ptr != digits.data() + digits.size() || digits.empty() || value > 0x7F) {
        return std::nullopt;
      }
      out += static_cast<char>(value);
    } else {
      return std::nullopt;
    }
    // The loop's increment then steps past the semicolon.
    i = end;
  }
  return out;
}

}  // namespace

std::string encodeStringListPlist(const std::vector<std::string>& strings) {
  std::string out(kHeader);
  if (strings.empty()) return out + "<array/>\n</plist>\n";
  out += "<array>\n";
  for (const auto& text : strings) {
    out += "\t<string>";
    appendEscaped(out, text);
    out += "</string>\n";
  }
  return out + "</array>\n</plist>\n";
}

std::optional<std::vector<std::string>> decodeStringListPlist(const std::string& xml) {
  std::string_view text = xml;
  auto plist = text.find("<plist");
  auto plistEnd = text.rfind("</plist>");
  // Any text before the first "<plist", the header included, is skipped, and the last "</plist>"
  // closes the body.
  if (plist == std::string_view::npos || plistEnd == std::string_view::npos || plistEnd < plist) return std::nullopt;
  auto open = text.find('>', plist);
  if (open == std::string_view::npos || open > plistEnd) return std::nullopt;
  auto body = trimmedWhitespace(text.substr(open + 1, plistEnd - open - 1));
  std::vector<std::string> strings;
  if (body == "<array/>") return strings;
  if (!body.starts_with("<array>") || !body.ends_with("</array>")) return std::nullopt;
  // Strips "<array>" (7 characters) and "</array>" (8 characters) from the two ends.
  body = trimmedWhitespace(body.substr(7, body.size() - 7 - 8));
  while (!body.empty()) {
    if (body.starts_with("<string/>")) {
      strings.emplace_back();
      body = trimmedWhitespace(body.substr(9));
      continue;
    }
    if (!body.starts_with("<string>")) return std::nullopt;
    auto close = body.find("</string>");
    if (close == std::string_view::npos) return std::nullopt;
    // 8 and 9 are the lengths of "<string>" and "</string>". The first closing tag ends the value,
    // because escaped text holds no '<'.
    auto value = unescaped(body.substr(8, close - 8));
    if (!value) return std::nullopt;
    strings.push_back(std::move(*value));
    body = trimmedWhitespace(body.substr(close + 9));
  }
  return strings;
}

}  // namespace atelier
