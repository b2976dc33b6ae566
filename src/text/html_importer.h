#pragma once

#include "text/styled_text.h"

#include <expected>
#include <string_view>

namespace atelier {

enum class HtmlImportError {
  unreadable,   // the parser made no document of it (e.g. empty input)
  outOfBounds,  // too long, or a size beyond what any print needs
};

// The styled HTML of the page's text editor as styled text: paragraphs and
// line breaks; inline styles font-family, font-size, font-weight,
// font-style, color, text-decoration, letter-spacing, line-height and
// text-align; <b>, <i>, <u>, <s>, <font>; entities. Other markup is ignored.
// Lengths become layout units (one CSS pixel each, 96 to the inch).
//
// Any thread: every call parses with a context of its own.
class HtmlImporter {
 public:
  static constexpr std::size_t kMaximumBytes = 1 << 20;
  // Font sizes, letter spacing and line heights beyond 10 m are refused.
  static constexpr double kMaximumLength = 10000 / 25.4 * 96;

  static std::expected<StyledText, HtmlImportError> import(std::string_view html);
};

}  // namespace atelier
