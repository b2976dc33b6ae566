/*
 * Readies the rendition folder at start, throwing away its content when the stored cache layout
 * version is missing or different.
 */
#include "images/image_context.h"

#include <system_error>

namespace atelier {

std::expected<void, std::string> prepareRenditionsDirectory(const std::filesystem::path& directory,
                                                           UserDefaults& defaults) {
  std::error_code ec;
  // A missing stored version reads as 0, which differs from 1, so a first start also clears the
  // folder.
  if (defaults.integerForKey(kImageCacheVersionKey).value_or(0) != kImageCacheVersion) {
    std::filesystem::remove_all(directory, ec);  // a failure only leaves old renditions
    defaults.setInteger(kImageCacheVersionKey, kImageCacheVersion);
  }
  // On success create_directories clears ec, so a failed removal above does not fail the call.
  std::filesystem::create_directories(directory, ec);
  if (ec || !std::filesystem::is_directory(directory, ec)) {
    return std::unexpected(ec ? ec.message() : std::string("not a directory"));
  }
  return {};
}

}  // namespace atelier
