/*
 * Declares the ProjectPictures implementation over an image library and a retained image source,
 * both shared with the caller. The two import paths share one private helper that turns a retained
 * copy into an answer.
 */
#pragma once

#include "images/image_library.h"
#include "images/retained_image_source.h"
#include "projects/project_services.h"

#include <memory>

namespace atelier {

// Projects' pictures from the picture library (retained copies first), and
// imported pictures as retained pictures of their owner. Any thread.
class LibraryProjectPictures : public ProjectPictures {
 public:
  LibraryProjectPictures(std::shared_ptr<ImageLibrary> library, std::shared_ptr<RetainedImageSource> retained)
      : library_(std::move(library)), retained_(std::move(retained)) {}

  void pictures(const std::vector<std::string>& identifiers,
                std::function<void(std::vector<ExportPicture>)> completion) const override;
  std::expected<ImportedPicture, GeneralError> importPicture(const std::filesystem::path& file,
                                                             const std::string& owner) const override;
  std::vector<std::expected<ImportedPicture, GeneralError>> adoptPictures(const std::vector<std::filesystem::path>& files,
                                                                          const std::string& owner) const override;

 private:
  // Maps a copy result to an ImportedPicture, passing errors through and releasing the copy when
  // its retained picture cannot be read.
  std::expected<ImportedPicture, GeneralError> imported(const std::expected<RetainedCopy, GeneralError>& copy,
                                                        const std::string& owner) const;
  // Only pictures uses the library; the import paths use retained_.
  std::shared_ptr<ImageLibrary> library_;
  std::shared_ptr<RetainedImageSource> retained_;
};

}  // namespace atelier
