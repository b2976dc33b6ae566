/*
 * Finds two CSS declarations in raw HTML text without a regex engine. forEachLine splits the text
 * at the terminators terminatorAt recognises and hands each line to a callback until it returns
 * true. Each exported function then matches one pattern with find and rfind. Both return views
 * into the input, so the input must outlive the result.
 */
#include "text/html_source_scan.h"

namespace atelier {
namespace {

// Length of the line terminator at i (\n, \r, U+0085, U+2028, U+2029), or 0.
std::size_t terminatorAt(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == '\n' || c == '\r') return 1;
  if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
    const auto d = static_cast<unsigned char>(text[i + 2]);
    if (d == 0xA8 || d == 0xA9) return 3;
  }
  return 0;
}

// Calls visit(line) for every line until it returns true.
template <class Visit>
void forEachLine(std::string_view text, Visit visit) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size();) {
    // Past the end the terminator counts as 1, so the last line is still visited, even an empty
    // one after a final "\n"; "a\r\nb" gives "a", "" and "b".
    std::size_t terminator = i < text.size() ? terminatorAt(text, i) : 1;
    if (terminator == 0) {
      ++i;
      continue;
    }
    if (visit(text.substr(start, i - start))) return;
    i += terminator;
    start = i;
  }
}

}  // namespace

std::string_view spanFontFamilyCapture(std::string_view html) {
  static constexpr std::string_view kDeclaration = "font-family:";
  std::string_view capture;
  forEachLine(html, [&](std::string_view line) {
    auto span = line.find("span");
    if (span == std::string_view::npos) return false;
    auto lastSemicolon = line.rfind(';');
    // This guard keeps the subtraction below from wrapping and leaves room for a whole declaration
    // between the span and a ";".
    if (lastSemicolon == std::string_view::npos || lastSemicolon < span + 4 + kDeclaration.size()) return false;
    // The last declaration after the span that still has a ";" after it.
    auto declaration = line.rfind(kDeclaration, lastSemicolon - kDeclaration.size());
    if (declaration == std::string_view::npos || declaration < span + 4) return false;
    auto value = declaration + kDeclaration.size();
    // A ";" after the value always exists, since the last one lies beyond it; in "span
    // style='font-family:A;color:red;'" the capture is "A".
    capture = line.substr(value, line.find(';', value) - value);
    return true;
  });
  return capture;
}

std::optional<std::string_view> lineHeightMillimetreCapture(std::string_view html) {
  static constexpr std::string_view kDeclaration = "line-height: ";
  std::optional<std::string_view> capture;
  forEachLine(html, [&](std::string_view line) {
    auto declaration = line.find(kDeclaration);
    if (declaration == std::string_view::npos) return false;
    auto value = declaration + kDeclaration.size();
    // The last "mm;" on the line is taken, as a greedy group would reach it: "line-height: 5mm; x
    // 2mm;" captures "5mm; x 2".
    auto end = line.rfind("mm;");
    if (end == std::string_view::npos || end < value) return false;
    capture = line.substr(value, end - value);
    return true;
  });
  return capture;
}

}  // namespace atelier
