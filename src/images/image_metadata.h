#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace atelier {

// The facts of a picture file's header (nothing is decoded).
struct ImageMetadata {
  int64_t pixelWidth = 0;
  int64_t pixelHeight = 0;
  int orientation = 1;  // EXIF orientation; 5 to 8 are stored a quarter turn off
  std::optional<std::string> dateTimeOriginal;  // EXIF "yyyy:MM:dd HH:mm:ss"
};

// Nothing when the file cannot be opened as a picture. Any thread.
std::optional<ImageMetadata> readImageMetadata(const std::filesystem::path& file);

// "yyyy:MM:dd HH:mm:ss" read as local time, in seconds since 1970.
std::optional<double> parseExifDate(std::string_view text);

// libvips started once for the process; safe to call from any thread.
void ensureVipsStarted();

// libvips' error text, taken and cleared: called right after the failing
// call, so it holds that call's words and not those of other threads (the
// buffer is one for the process).
std::string takeVipsError();

}  // namespace atelier
