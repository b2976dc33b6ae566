/*
 * GLib-based text helpers: upper-case UUIDs, MIME types guessed from a path's name alone,
 * trimming, and logText, which walks a text one character at a time through escaped(), copying or
 * replacing each, stops before the limit would be passed and notes the full size when bytes were
 * left out.
 */
#include "core/text_helpers.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

namespace atelier {

std::string uuidString() {
  gchar* raw = g_uuid_string_random();
  std::string text(raw);
  g_free(raw);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::string mimeTypeForPath(std::string_view path) {
  const std::string fallback = "application/octet-stream";
  std::string name(path);
  gboolean uncertain = FALSE;
  gchar* contentType = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  if (!contentType) return fallback;
  gchar* mime = g_content_type_get_mime_type(contentType);
  g_free(contentType);
  if (!mime) return fallback;
  std::string result(mime);
  g_free(mime);
  return result.empty() ? fallback : result;
}

std::string_view trimmedWhitespace(std::string_view text) {
  constexpr std::string_view kWhitespace = " \t\r\n\v\f";
  auto start = text.find_first_not_of(kWhitespace);
  if (start == std::string_view::npos) return {};
  // Once a start is found, find_last_not_of cannot return npos.
  return text.substr(start, text.find_last_not_of(kWhitespace) - start + 1);
}

std::string_view trimmedBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

namespace {

// The escaped form of one character (or one stray byte), or nothing when it
// may stand as it is. `length` is the number of input bytes it covers.
std::string_view escaped(std::string_view rest, std::size_t& length, char (&buffer)[12]) {
  auto byte = static_cast<unsigned char>(rest.front());
  length = 1;
  if (byte < 0x80) {
    switch (byte) {
      case '\n': return "\\n";
      case '\r': return "\\r";
      case '\t': return "\\t";
      default: break;
    }
    if (byte >= 0x20 && byte != 0x7f) return {};
    std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
    return buffer;
  }
  // At most 6 bytes are checked. Invalid (-1) and incomplete (-2) sequences are written as their
  // single lead byte, so the next step starts at the following byte.
  gunichar c = g_utf8_get_char_validated(rest.data(), static_cast<gssize>(std::min<std::size_t>(rest.size(), 6)));
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
    std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
    return buffer;
  }
  // The length comes from the lead byte: 0xE2, which starts U+2028, covers 3 bytes.
  length = static_cast<std::size_t>(g_utf8_skip[byte]);
  // C1 controls and the Unicode line and paragraph separators break lines too.
  if (c <= 0x9f || c == 0x2028 || c == 0x2029) {
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
    return buffer;
  }
  return {};
}

}  // namespace

std::string logText(std::string_view start, std::size_t fullSize, std::size_t limit) {
  std::string out;
  out.reserve(std::min(start.size(), limit));
  std::size_t used = 0;
  char buffer[12];
  while (used < start.size()) {
    std::size_t length = 0;
    auto replacement = escaped(start.substr(used), length, buffer);
    auto piece = replacement.empty() ? start.substr(used, length) : replacement;
    // A piece is never split. With limit 5, "ab\n\n" gives "ab\n" (4 bytes); the next "\n" would
    // make 6, so the loop stops with 3 of 4 bytes used and appends "… (4 bytes)".
    if (out.size() + piece.size() > limit) break;
    out += piece;
    used += length;
  }
  // fullSize may exceed start.size(), so the note appears even when all of start fit.
  if (used < fullSize) out += "\u2026 (" + std::to_string(fullSize) + " bytes)";
  return out;
}

std::string logText(std::string_view text, std::size_t limit) { return logText(text, text.size(), limit); }

}  // namespace atelier
