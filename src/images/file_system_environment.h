#pragma once

#include "core/notification_center.h"
#include "images/bookmark_access.h"
#include "images/image_context.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace atelier {

// The desktop's icon for a folder, given the icon names the desktop offers
// for it (most specific first), as 64 × 64 PNG bytes. Any thread.
using FolderIconProvider = std::function<std::optional<std::string>(const std::vector<std::string>& iconNames)>;

// What the user-folder source, its folders and pictures share. Any thread.
struct FileSystemEnvironment {
  std::shared_ptr<BookmarkAccess> bookmarks;
  std::shared_ptr<const ImageContext> context;
  FolderIconProvider folderIcon;  // may be empty: folders then have no icon
  // Lets the loopback server hand out files below a bookmarked root.
  std::function<void(const std::filesystem::path&)> allowRoot;
  NotificationCenter* notificationCenter = nullptr;
};

// The texts a failed resolution is logged with.
struct ResolutionLog {
  const char* source;
  const char* function;
  const char* unresolved;  // followed by the bookmark name or the error
};

// bookmark root / relativePath, never outside the root: ".." and empty parts
// are refused, and so is a symbolic link that leads out. Nothing when the
// bookmark does not resolve (logged).
std::optional<std::filesystem::path> resolveLocation(const FileSystemEnvironment& environment,
                                                     const std::string& bookmarkName,
                                                     const std::optional<std::string>& relativePath,
                                                     const ResolutionLog& log);

// A relative path of an identifier: "a/b/c" without ".", ".." or empty parts.
bool isConfinedRelativePath(const std::string& relativePath);

}  // namespace atelier
