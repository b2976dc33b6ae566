/*
 * Makes the image for one catalogue photo, but only when its file is listable now. Size and
 * modification time come from the file; title, capture date, pixel size and orientation come from
 * the catalogue. Values the catalogue lacks fall back on Image's own answers.
 */
#include "images/media_library/media_library_image.h"

#include "images/identifier.h"
#include "images/media_library/photo_file_lookup.h"

namespace atelier {

std::shared_ptr<MediaLibraryImage> MediaLibraryImage::make(std::shared_ptr<const ImageContext> context,
                                                           std::shared_ptr<const Catalogue> catalogue,
                                                           const CataloguePhoto& photo) {
  // Looks the file up once, for callers that have no facts of their own.
  PhotoFileLookup files;
  return make(std::move(context), std::move(catalogue), photo, files.regularFile(photo.file));
}

std::shared_ptr<MediaLibraryImage> MediaLibraryImage::make(std::shared_ptr<const ImageContext> context,
                                                           std::shared_ptr<const Catalogue> catalogue,
                                                           const CataloguePhoto& photo,
                                                           const std::optional<struct statx>& facts) {
  // A missing or unlistable file gives no image.
  if (!isListable(facts)) return nullptr;
  // The nanoseconds become a fraction: 1700000000 s and 500000000 ns give 1700000000.5.
  double modified = static_cast<double>(facts->stx_mtime.tv_sec) + static_cast<double>(facts->stx_mtime.tv_nsec) / 1e9;
  return std::make_shared<MediaLibraryImage>(std::move(context), std::move(catalogue), photo,
                                             static_cast<int64_t>(facts->stx_size), modified);
}

MediaLibraryImage::MediaLibraryImage(std::shared_ptr<const ImageContext> context,
                                     std::shared_ptr<const Catalogue> catalogue, const CataloguePhoto& photo,
                                     int64_t fileSize, double lastModified)
    : Image(std::move(context)),
      catalogue_(std::move(catalogue)),
      photo_(photo),
      fileSize_(fileSize),
      lastModified_(lastModified) {}

// Size and modification time are part of the identifier, so a rewritten file gets a new one.
std::string MediaLibraryImage::identifier() const {
  return joinIdentifier({std::string(kMediaLibrarySourcePrefix), std::to_string(fileSize_), formatSeconds(lastModified_),
                         catalogue_->location.sourceIdentifier, std::to_string(photo_.id)});
}

std::string MediaLibraryImage::name() const {
  if (!photo_.title.empty()) return photo_.title;
  return displayName(photo_.file);
}

std::optional<double> MediaLibraryImage::exifDate() const {
  return photo_.captureDate ? photo_.captureDate : Image::exifDate();
}

PixelSize MediaLibraryImage::size() const {
  // A missing dimension, 0 after bounding, leaves the size to the file.
  if (photo_.width <= 0 || photo_.height <= 0) return Image::size();
  auto width = static_cast<double>(photo_.width);
  auto height = static_cast<double>(photo_.height);
  // EXIF orientations 5 to 8 turn the picture by a quarter turn, so width and height swap:
  // 4000×3000 with orientation 6 is shown as 3000×4000.
  return photo_.orientation >= 5 ? PixelSize{height, width} : PixelSize{width, height};
}

}  // namespace atelier
