#pragma once

#include "images/image.h"
#include "images/media_library/catalogue.h"
#include <sys/stat.h>

#include <memory>
#include <optional>

namespace atelier {

// A photo of a catalogue: its own file, with the catalogue's title, size,
// capture date and orientation (user rotations included). Its identifier
// carries the file's size and modification time. The photo's facts are read
// from the catalogue it holds, not copied: listings build one per photo.
// Like every picture, its properties may be read from any thread (the
// catalogue is immutable).
class MediaLibraryImage : public Image {
 public:
  // Nothing when the photo's file is not a regular file now.
  static std::shared_ptr<MediaLibraryImage> make(std::shared_ptr<const ImageContext> context,
                                                 std::shared_ptr<const Catalogue> catalogue,
                                                 const CataloguePhoto& photo);
  // The same, with the file's facts as a listing looked them up.
  static std::shared_ptr<MediaLibraryImage> make(std::shared_ptr<const ImageContext> context,
                                                 std::shared_ptr<const Catalogue> catalogue,
                                                 const CataloguePhoto& photo, const std::optional<struct statx>& facts);
  // Whether make gives a picture for these facts.
  static bool isListable(const std::optional<struct statx>& facts) { return facts.has_value(); }

  std::string identifier() const override;
  std::optional<std::filesystem::path> url() const override { return std::filesystem::path(photo_.file); }
  std::string name() const override;
  std::optional<double> exifDate() const override;
  PixelSize size() const override;
  int64_t filesize() const override { return fileSize_; }
  std::optional<double> lastModified() const override { return lastModified_; }
  std::optional<int> renditionOrientation() const override { return photo_.orientation; }

  // photo belongs to catalogue.
  MediaLibraryImage(std::shared_ptr<const ImageContext> context, std::shared_ptr<const Catalogue> catalogue,
                    const CataloguePhoto& photo, int64_t fileSize, double lastModified);

 private:
  std::shared_ptr<const Catalogue> catalogue_;
  const CataloguePhoto& photo_;
  int64_t fileSize_;
  double lastModified_;
};

}  // namespace atelier
