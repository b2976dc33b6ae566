/*
 * A picture file known by bookmark name and relative path. Its location is resolved at
 * construction unless the caller passes it, and its identifier joins the source prefix, file size,
 * modification time, bookmark name and relative path.
 */
#include "images/file_system_image.h"

#include "images/identifier.h"

namespace atelier {

FileSystemImage::FileSystemImage(std::shared_ptr<const FileSystemEnvironment> environment, std::string bookmarkName,
                                 std::string relativePath, std::optional<std::filesystem::path> location)
    : Image(environment->context),
      environment_(std::move(environment)),
      bookmarkName_(std::move(bookmarkName)),
      relativePath_(std::move(relativePath)),
      location_(std::move(location)) {
  // A failed resolution is logged and leaves url() empty.
  if (!location_) {
    location_ = resolveLocation(*environment_, bookmarkName_, relativePath_,
                                {"Image Library/Sources/OSX/FileSystem/FileSystemImage", "url",
                                 "Failed to resolve URL with bookmarkname "});
  }
}

std::string FileSystemImage::identifier() const {
  // Worked out once: every property of one request names the same file state.
  std::call_once(identifierOnce_, [this] {
    // A missing modification time is written as 0.
    identifier_ = joinIdentifier({std::string(kFileSystemSourcePrefix), std::to_string(filesize()),
                                  formatSeconds(lastModified().value_or(0)), bookmarkName_, relativePath_});
  });
  return identifier_;
}

}  // namespace atelier
