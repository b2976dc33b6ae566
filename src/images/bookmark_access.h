#pragma once

#include "images/cache.h"
#include "images/image_error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace atelier {

// The user's folders, one bookmark file each: the folder's path and its
// identity on disk (device and inode). Removed bookmarks move to "deleted",
// so pictures of a removed folder keep resolving. Thread-safe.
class BookmarkAccess {
 public:
  static constexpr const char* kFileExtension = "bkmrk";

  // The "Bookmarks" folder; nothing when it could not be made (adding fails).
  explicit BookmarkAccess(std::optional<std::filesystem::path> directory);

  // Names of the bookmark files (not hidden ones), in listing order.
  std::vector<std::string> bookmarkNames() const;
  // The name of an existing bookmark of the same location, else name.
  std::expected<std::string, ImageError> addBookmark(const std::filesystem::path& folder, const std::string& name);
  // The bookmarked location (also of a removed bookmark); nothing when there
  // is no such bookmark or it cannot be read.
  std::expected<std::optional<std::filesystem::path>, ImageError> url(const std::string& name);
  std::expected<void, ImageError> deleteBookmark(const std::string& name, bool permanently);
  // The location as a bookmark resolves it, checked by a temporary bookmark.
  std::expected<std::filesystem::path, ImageError> securityScopedURL(const std::filesystem::path& folder);
  std::optional<std::string> existingBookmarkName(const std::filesystem::path& folder);

  // A name that stays one file inside the folder (from identifiers of the page).
  static bool isValidName(const std::string& name);

 private:
  std::optional<std::filesystem::path> fileFor(const std::string& name) const;

  std::optional<std::filesystem::path> directory_;
  Cache<std::string, std::filesystem::path> cache_;
};

// Same location: equal paths, or the same file on disk.
bool isSameLocation(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace atelier
