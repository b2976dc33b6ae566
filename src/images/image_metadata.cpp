/*
 * Wraps libvips for header reading. It starts libvips once, turns the process-wide error buffer
 * into one log line, and reads a file's size, orientation and original EXIF date through a
 * sequential open. It also parses that date text into local-time seconds.
 */
#include "images/image_metadata.h"

#include <vips/vips.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace atelier {

void ensureVipsStarted() {
  static std::once_flag once;
  std::call_once(once, [] {
    VIPS_INIT("atelier");
    // Renditions are made once and kept on disk; vips' own operation cache
    // would only hold decoded originals in memory.
    vips_cache_set_max(0);
  });
}

std::string takeVipsError() {
  char* text = vips_error_buffer_copy();
  std::string copy = text ? text : "";
  g_free(text);
  // One line in the log: libvips ends every message with a line end.
  while (!copy.empty() && (copy.back() == '\n' || copy.back() == ' ')) copy.pop_back();
  // The search restarts at the replaced position; "; " holds no newline, so "a\nb" becomes "a; b"
  // and the loop ends.
  for (size_t at = copy.find('\n'); at != std::string::npos; at = copy.find('\n', at)) copy.replace(at, 1, "; ");
  return copy;
}

std::optional<ImageMetadata> readImageMetadata(const std::filesystem::path& file) {
  ensureVipsStarted();
  VipsImage* image = vips_image_new_from_file(file.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  if (!image) {
    // The text is taken only to clear the buffer for the next failing call.
    takeVipsError();
    return std::nullopt;
  }
  ImageMetadata metadata;
  metadata.pixelWidth = vips_image_get_width(image);
  metadata.pixelHeight = vips_image_get_height(image);
  metadata.orientation = vips_image_get_orientation(image);
  const char* date = nullptr;
  if (vips_image_get_typeof(image, "exif-ifd2-DateTimeOriginal") &&
      vips_image_get_string(image, "exif-ifd2-DateTimeOriginal", &date) == 0 && date) {
    // vips adds a description in parentheses after the value.
    std::string_view text(date);
    metadata.dateTimeOriginal = std::string(text.substr(0, text.find(" (")));
  }
  g_object_unref(image);
  return metadata;
}

std::optional<double> parseExifDate(std::string_view text) {
  // Only the exact length of "yyyy:MM:dd HH:mm:ss" is accepted.
  if (text.size() != 19) return std::nullopt;
  std::tm parts{};
  char tail = 0;
  std::string copy(text);
  // Exactly six fields must match; the trailing %c only matches when characters are left over. For
  // example, a one-digit month padded out to 19 characters is rejected.
  if (std::sscanf(copy.c_str(), "%4d:%2d:%2d %2d:%2d:%2d%c", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                  &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &tail) != 6) {
    return std::nullopt;
  }
  if (parts.tm_mon < 1 || parts.tm_mon > 12 || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour > 23 ||
      parts.tm_min > 59 || parts.tm_sec > 60 || parts.tm_year < 1) {
    return std::nullopt;
  }
  // std::tm counts years from 1900 and months from 0; tm_isdst -1 lets mktime decide daylight
  // saving.
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  parts.tm_isdst = -1;
  std::time_t seconds = std::mktime(&parts);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<double>(seconds);
}

}  // namespace atelier
