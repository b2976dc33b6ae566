/*
 * Bridges projects to the picture library. Exports get one copier per image the library returns.
 * Imports and adoptions go through the retained source, and imported turns each resulting copy
 * into an ImportedPicture or an error.
 */
#include "app/project_pictures.h"

#include "images/image.h"

namespace atelier {

void LibraryProjectPictures::pictures(const std::vector<std::string>& identifiers,
                                      std::function<void(std::vector<ExportPicture>)> completion) const {
  library_->images(identifiers, [completion = std::move(completion)](std::vector<std::shared_ptr<Image>> images) {
    std::vector<ExportPicture> pictures;
    pictures.reserve(images.size());
    for (auto& image : images) {
      auto identifier = image->identifier();
      // Each copier holds its image's shared pointer, so the image lives as long as the copier,
      // and copies the retainable image to the destination it is given.
      pictures.push_back({std::move(identifier), [image](const std::filesystem::path& destination, auto done) {
                            image->copyRetainableImage(destination, std::move(done));
                          }});
    }
    completion(std::move(pictures));
  });
}

std::expected<ImportedPicture, GeneralError> LibraryProjectPictures::imported(
    const std::expected<RetainedCopy, GeneralError>& copy, const std::string& owner) const {
  if (!copy) return std::unexpected(copy.error());
  auto picture = retained_->retainedImage(*copy);
  if (!picture) {
    // A copy whose retained image cannot be read is released for its owner before the error is
    // returned.
    retained_->releaseImage(copy->identifier, owner);
    return std::unexpected(GeneralError::pictureReservationError);
  }
  return ImportedPicture{copy->identifier, picture->toJSON()};
}

std::expected<ImportedPicture, GeneralError> LibraryProjectPictures::importPicture(const std::filesystem::path& file,
                                                                                   const std::string& owner) const {
  std::optional<std::expected<RetainedCopy, GeneralError>> copy;
  retained_->importImage(file, owner, [&copy](auto result) { copy = std::move(result); });
  // Only a result delivered before importImage returns is seen; without one the import counts as a
  // reservation error.
  if (!copy) return std::unexpected(GeneralError::pictureReservationError);
  return imported(*copy, owner);
}

std::vector<std::expected<ImportedPicture, GeneralError>> LibraryProjectPictures::adoptPictures(
    const std::vector<std::filesystem::path>& files, const std::string& owner) const {
  std::vector<std::expected<ImportedPicture, GeneralError>> answers;
  // One answer per adopted copy, in the order the source returns them.
  for (const auto& copy : retained_->adoptImages(files, owner)) answers.push_back(imported(copy, owner));
  return answers;
}

}  // namespace atelier
