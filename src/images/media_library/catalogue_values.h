#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace atelier {

// Catalogue values are foreign: each is bounded before use, and a value out
// of bounds counts as missing (the picture's own file answers instead).

// 1 ... 1,000,000 pixels, else 0.
int64_t boundedDimension(int64_t value);
// EXIF orientation 1 ... 8, else 1.
int boundedOrientation(int64_t value);
// Seconds since 1970 between 1970 (exclusive) and 9999.
std::optional<double> boundedSeconds(int64_t seconds);
// "yyyy-MM-ddTHH:mm:ss[.zzz]" (or with a space) read as local time.
std::optional<double> parseLocalIsoDate(std::string_view text);
// An absolute path without "." or ".." parts or NUL, of a format the
// library shows (decided by the extension).
bool isListablePictureFile(std::string_view file);
// A relative piece joined below a root: no "..", "." or empty parts.
bool isPlainRelativePath(std::string_view path);
// The local calendar year of a date.
int localYear(double seconds);
// The local date, written the locale's way.
std::string localDateText(double seconds);

}  // namespace atelier
