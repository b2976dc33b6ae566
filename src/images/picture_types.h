#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace atelier {

// The picture files the library offers: the raster formats libvips reads
// here, minus Nikon raw, decided by the extension alone (nothing is opened).
// Safe from any thread: the table is built once, on first use.
class PictureTypes {
 public:
  // Lower case, with the dot (".jpg").
  static const std::set<std::string>& extensions();
  static bool isPicture(const std::filesystem::path& file);
  // The same for a file's last part: "IMG_1.JPG" yes, ".jpg" (hidden, no extension) no.
  static bool isPictureName(std::string_view name);
  // Whether a libvips loader ("pngload") reads pictures rather than data
  // (matrices, tables, documents, vector drawings).
  static bool isPictureLoader(std::string_view nickname);
};

}  // namespace atelier
