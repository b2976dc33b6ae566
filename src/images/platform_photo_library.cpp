/*
 * Joins the desktop's picture sources: an optional photo library and the user's folders. The
 * prefix of an identifier picks which source handles it. Root folders are gathered by chaining
 * callbacks: each source is asked only after the previous one has answered. Shared state in a
 * RootCollection holds the folders found so far and the last error.
 */
#include "images/platform_photo_library.h"

#include "core/logging.h"

namespace atelier {
namespace {

// State shared by the chained callbacks. The shared pointer keeps it alive until the last source
// has answered.
struct RootCollection {
  std::vector<std::shared_ptr<ImageSource>> sources;
  std::vector<std::shared_ptr<ImageFolder>> folders;
  std::optional<ImageError> lastError;
  std::function<void(FoldersResult)> completion;
};

// Asks source `index`, and the next one only once it has answered.
void collectRoots(std::shared_ptr<RootCollection> collection, size_t index) {
  // Every source has answered.
  if (index == collection->sources.size()) {
    // Example: one source fails while the other gives two folders. The answer is those two
    // folders, and the failure is only logged.
    if (collection->folders.empty() && collection->lastError) {
      return collection->completion(std::unexpected(*collection->lastError));
    }
    return collection->completion(std::move(collection->folders));
  }
  collection->sources[index]->rootItems([collection, index](FoldersResult result) {
    if (result) {
      collection->folders.insert(collection->folders.end(), result->begin(), result->end());
    } else {
      logError("Image Library/PlatformPhotoLibrary", "rootItems(completion:)",
               "Error retrieving filesystem root items: " + describe(result.error()));
      collection->lastError = result.error();
    }
    collectRoots(collection, index + 1);
  });
}

}  // namespace

PlatformPhotoLibrary::PlatformPhotoLibrary(std::shared_ptr<FileSystemImageSource> fileSystemSource,
                                           std::shared_ptr<ImageSource> imageLibrarySource)
    : fileSystemSource_(std::move(fileSystemSource)), imageLibrarySource_(std::move(imageLibrarySource)) {}

// Order matters, because source() returns the first match, so the photo library wins when both
// prefixes match.
std::vector<std::shared_ptr<ImageSource>> PlatformPhotoLibrary::sources() const {
  std::vector<std::shared_ptr<ImageSource>> all;
  if (imageLibrarySource_) all.push_back(imageLibrarySource_);
  if (fileSystemSource_) all.push_back(fileSystemSource_);
  return all;
}

std::shared_ptr<ImageSource> PlatformPhotoLibrary::source(std::string_view identifier) const {
  // A prefix test: the prefix need not be followed by "+".
  for (auto& candidate : sources()) {
    if (identifier.starts_with(candidate->prefix())) return candidate;
  }
  return nullptr;
}

void PlatformPhotoLibrary::rootItems(std::function<void(FoldersResult)> completion) const {
  // With no sources, the completion runs at once with an empty list.
  collectRoots(std::make_shared<RootCollection>(RootCollection{sources(), {}, std::nullopt, std::move(completion)}), 0);
}

}  // namespace atelier
