/*
 * Gives retained copies their picture form, and wraps any picture as a RetainableImage whose copy
 * step calls the picture's own copyRetainableImage.
 */
#include "images/retained_image.h"

namespace atelier {

RetainedImage::RetainedImage(std::string identifier, std::filesystem::path url,
                             std::shared_ptr<const ImageContext> context)
    : Image(std::move(context)), identifier_(std::move(identifier)), url_(std::move(url)) {}

RetainableImage retainableImage(std::shared_ptr<Image> image) {
  // Read before the picture is moved into the copy step.
  auto identifier = image->identifier();
  return {std::move(identifier),
          [image = std::move(image)](const std::filesystem::path& destination, RetainableImage::CopyCompletion done) {
            image->copyRetainableImage(destination, std::move(done));
          }};
}

}  // namespace atelier
