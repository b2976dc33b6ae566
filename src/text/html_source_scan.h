#pragma once

#include <optional>
#include <string_view>

namespace atelier {

// Looks for declarations in the HTML source text itself, line by line, the
// way the patterns "span.*font-family:(.*?);" and "line-height: (.*)mm;"
// match (no line crosses a line terminator; the first ".*" is greedy). Plain
// scans rather than a regex engine: 1 MB of text must not exhaust the stack.

// The value of the last font-family declaration, up to its ";", on the first
// line that has "span" before such a declaration. Empty when none.
std::string_view spanFontFamilyCapture(std::string_view html);

// On the first line holding "line-height: " followed later by "mm;": the text
// between the first and the last of them. Nothing when no line has both.
std::optional<std::string_view> lineHeightMillimetreCapture(std::string_view html);

}  // namespace atelier
