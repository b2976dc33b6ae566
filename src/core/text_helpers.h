#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace atelier {

// A fresh random UUID, upper case ("0F8FAD5B-D9CB-469F-A165-70867728950E").
std::string uuidString();
// The preferred MIME type for the path's extension, else "application/octet-stream".
std::string mimeTypeForPath(std::string_view path);
// The text without blanks and tabs at either end (the blanks HTTP allows around values).
std::string_view trimmedBlanks(std::string_view text);
// The text without ASCII white space (blank, tab, line breaks, form feed) at either end.
std::string_view trimmedWhitespace(std::string_view text);

// How much of a foreign text (from the page, a request, an archive) a log line carries.
inline constexpr std::size_t kLogTextLimit = 4096;

// Foreign text made fit for one log line: line breaks and other control
// characters escaped ("\n", "\x1b", "\u2028"), bytes that are not UTF-8 as
// "\xHH", and at most `limit` bytes of the result; a cut text ends in
// "… (N bytes)" with N the size of the whole text. Safe from any thread.
std::string logText(std::string_view text, std::size_t limit = kLogTextLimit);
// The same when only the start of a text of `fullSize` bytes is at hand.
std::string logText(std::string_view start, std::size_t fullSize, std::size_t limit);

}  // namespace atelier
