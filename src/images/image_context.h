#pragma once

#include "core/user_defaults.h"
#include "images/cache.h"
#include "images/item_listing.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace atelier {

// Pixel size of the upright picture.
struct PixelSize {
  double width = 0;
  double height = 0;
  bool operator==(const PixelSize&) const = default;
};

// What every picture and folder of the library shares: where renditions and
// icons live, the metadata caches and the process's settings. Built once at
// start and handed to the sources; read from any thread.
struct ImageContext {
  // One folder per picture (hashed identifier) with "previews" and
  // "highquality" renditions.
  std::filesystem::path renditionsDirectory;
  // Folder icons, one PNG per folder identifier.
  std::filesystem::path iconsDirectory;
  // In testing mode renditions are always made again, from the picture's own file.
  bool testingMode = false;
  // Written into every rendition's metadata ("<bundle name> <version>").
  std::string software;
  // Capture dates and upright sizes by picture identifier; an identifier
  // carries size and modification time, so entries never go stale.
  std::shared_ptr<Cache<std::string, double>> exifDates = std::make_shared<Cache<std::string, double>>();
  std::shared_ptr<Cache<std::string, PixelSize>> sizes = std::make_shared<Cache<std::string, PixelSize>>();
  // The running listings, so a newer listing of a folder aborts an older one.
  std::shared_ptr<ListingQueues> listings = std::make_shared<ListingQueues>();
};

// The current layout of the rendition cache; an older one is thrown away.
inline constexpr int64_t kImageCacheVersion = 1;
inline constexpr const char* kImageCacheVersionKey = "TzImageCacheVersion";

// Prepares the rendition folder: when the stored cache version differs, the
// folder's content is removed first and the version stored. Fails when the
// folder cannot be made. Call before any picture is used.
std::expected<void, std::string> prepareRenditionsDirectory(const std::filesystem::path& directory,
                                                           UserDefaults& defaults);

}  // namespace atelier
