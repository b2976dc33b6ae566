#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace atelier {

// The picture files the library offers: the raster formats libvips reads
// here, minus Nikon raw, decided by the extension alone (nothing is opened).
class PictureTypes {
 public:
  // Lower case, with the dot (".jpg").
  static const std::set<std::string>& extensions();
  static bool isPicture(const std::filesystem::path& file);
};

}  // namespace atelier
