/*
 * Builds, on first use, the set of file extensions declared by libvips loaders that read pictures,
 * and judges file names by that set. extensions() walks every loader class and keeps the suffixes
 * of those whose nickname is in the picture list, then drops the Nikon raw suffixes. isPictureName
 * lower-cases a name's extension and looks it up, and isPicture applies it to a path's last part.
 * Because the set is a function-local static, C++ initialises it only once even when threads race.
 */
#include "images/picture_types.h"

#include "images/image_metadata.h"

#include <glib.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace atelier {
namespace {

// Loaders of pictures; the others read data (matrices, tables, documents).
constexpr std::array<std::string_view, 11> kPictureLoaders = {"jpegload", "pngload",  "gifload",  "webpload",
                                                              "tiffload", "heifload", "jp2kload", "jxlload",
                                                              "ppmload",  "openexrload", "magickload"};
// Nikon raw pictures are left out, even where a loader reads them.
constexpr std::array<std::string_view, 2> kNikonRaw = {".nef", ".nrw"};

// Callback for vips_type_map_all. Returning nullptr lets the walk go on over every type. The class
// reference is taken only to read the nickname and suffix list, and it is released before
// returning.
void* addSuffixes(GType type, void* extensions) {
  auto* names = static_cast<std::set<std::string>*>(extensions);
  auto* objectClass = static_cast<VipsObjectClass*>(g_type_class_ref(type));
  auto* foreignClass = VIPS_FOREIGN_CLASS(objectClass);
  std::string_view nickname = objectClass->nickname ? objectClass->nickname : "";
  if (PictureTypes::isPictureLoader(nickname) && foreignClass->suffs) {
    for (const char** suffix = foreignClass->suffs; *suffix; ++suffix) names->insert(*suffix);
  }
  g_type_class_unref(objectClass);
  return nullptr;
}

}  // namespace

const std::set<std::string>& PictureTypes::extensions() {
  static const std::set<std::string> names = [] {
    ensureVipsStarted();
    std::set<std::string> found;
    // Visits every subclass of VipsForeignLoad.
    vips_type_map_all(g_type_from_name("VipsForeignLoad"), addSuffixes, &found);
    for (auto raw : kNikonRaw) found.erase(std::string(raw));
    return found;
  }();
  return names;
}

bool PictureTypes::isPictureLoader(std::string_view nickname) {
  return std::find(kPictureLoaders.begin(), kPictureLoaders.end(), nickname) != kPictureLoaders.end();
}

bool PictureTypes::isPicture(const std::filesystem::path& file) { return isPictureName(file.filename().native()); }

bool PictureTypes::isPictureName(std::string_view name) {
  // As std::filesystem reads an extension: none for ".", ".." or a name starting with its only dot.
  auto dot = name.rfind('.');
  // "." ends at position 0 and is already refused. ".." has its last dot at position 1, so it
  // needs its own test.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return false;
  std::string extension(name.substr(dot));
  // Example: "IMG_1.JPG" gives ".JPG", which becomes ".jpg" before the lookup.
  for (auto& c : extension) c = static_cast<char>(g_ascii_tolower(c));
  return extensions().contains(extension);
}

}  // namespace atelier
