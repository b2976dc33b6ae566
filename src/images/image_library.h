#pragma once

#include "images/platform_photo_library.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace atelier {

class Image;

// The copies kept for projects: they answer for a picture before its source does.
class RetainedImageLookup {
 public:
  virtual ~RetainedImageLookup() = default;
  // The retained copy of the picture, or nullptr. Any thread.
  virtual std::shared_ptr<Image> retainedImage(const std::string& identifier) = 0;
};

// Turns identifiers back into pictures: a retained copy first, else the
// picture's source. Lives for the whole run; any thread.
class ImageLibrary {
 public:
  ImageLibrary(std::shared_ptr<PlatformPhotoLibrary> platformLibrary,
               std::shared_ptr<RetainedImageLookup> retainedImages = nullptr);

  const std::shared_ptr<PlatformPhotoLibrary>& platformLibrary() const { return platformLibrary_; }
  std::shared_ptr<Image> retainedImage(const std::string& identifier) const;
  // The pictures that could be found (the others are logged), retained ones
  // first, then as their sources answer. The completion runs on the pool.
  void images(const std::vector<std::string>& identifiers,
              std::function<void(std::vector<std::shared_ptr<Image>>)> completion) const;

 private:
  std::shared_ptr<PlatformPhotoLibrary> platformLibrary_;
  std::shared_ptr<RetainedImageLookup> retainedImages_;
};

}  // namespace atelier
