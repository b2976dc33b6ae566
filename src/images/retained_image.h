#pragma once

#include "images/image.h"
#include "images/retained_image_source.h"

#include <filesystem>
#include <memory>
#include <string>

namespace atelier {

// A retained copy answering under the identifier of the picture it was
// copied from; everything else (name = the hashed key, metadata, renditions
// shared with the original through the identifier) is the base behaviour.
// Like every picture, its properties may be read from any thread.
class RetainedImage : public Image {
 public:
  RetainedImage(std::string identifier, std::filesystem::path url, std::shared_ptr<const ImageContext> context);

  std::string identifier() const override { return identifier_; }
  std::optional<std::filesystem::path> url() const override { return url_; }

 private:
  std::string identifier_;
  std::filesystem::path url_;
};

// The picture as the store takes it: its identifier and its own copy operation.
RetainableImage retainableImage(std::shared_ptr<Image> image);

}  // namespace atelier
