#pragma once

#include "images/file_system_image_source.h"
#include "images/image_source.h"

#include <memory>
#include <string_view>
#include <vector>

namespace atelier {

// The sources of the desktop: the user's folders, and a photo library when
// one is present. Lives for the whole run; any thread.
class PlatformPhotoLibrary {
 public:
  PlatformPhotoLibrary(std::shared_ptr<FileSystemImageSource> fileSystemSource,
                       std::shared_ptr<ImageSource> imageLibrarySource = nullptr);

  const std::shared_ptr<FileSystemImageSource>& fileSystemSource() const { return fileSystemSource_; }
  // The photo library (when present) first, then the user's folders.
  std::vector<std::shared_ptr<ImageSource>> sources() const;
  // The source whose prefix the identifier starts with.
  std::shared_ptr<ImageSource> source(std::string_view identifier) const;
  // Every source's roots, asked one after the other; fails only when no
  // source gave a folder and one failed (with the last error).
  void rootItems(std::function<void(FoldersResult)> completion) const;

 private:
  std::shared_ptr<FileSystemImageSource> fileSystemSource_;
  std::shared_ptr<ImageSource> imageLibrarySource_;
};

}  // namespace atelier
