#pragma once

#include "core/work_pool.h"
#include "http/local_url.h"
#include "images/image_context.h"
#include "images/image_error.h"
#include "images/image_metadata.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace atelier {

// One picture of a source. Short-lived: built for one listing or request.
// The metadata properties may be read from any thread; rendering runs on the
// picture's own serial queue, one rendition at a time.
class Image : public std::enable_shared_from_this<Image> {
 public:
  using RenderCompletion = std::function<void(std::expected<LocalURL, ImageError>)>;

  explicit Image(std::shared_ptr<const ImageContext> context);
  virtual ~Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  virtual std::string identifier() const { return ""; }
  // The picture's own file, when it has one.
  virtual std::optional<std::filesystem::path> url() const { return std::nullopt; }
  virtual std::string name() const;
  virtual std::string mimeType() const { return "image/jpeg"; }
  virtual std::optional<ImageMetadata> metadata() const;
  // Capture date in seconds since 1970: EXIF, else the file's creation date
  // (its modification date where the file system keeps none), else now.
  // Nothing only without a file.
  virtual std::optional<double> exifDate() const;
  // Upright size; 0 x 0 when the header cannot be read.
  virtual PixelSize size() const;
  virtual int64_t filesize() const;                  // 0 when unknown
  virtual std::optional<double> lastModified() const;  // seconds since 1970
  // The orientation that turns the own file upright when it is not the
  // file's own (a photo manager keeps the user's rotations apart).
  virtual std::optional<int> renditionOrientation() const { return std::nullopt; }

  // Copies the own file to destination (which must not exist) on the pool;
  // the completion runs there too.
  virtual void copyRetainableImage(const std::filesystem::path& destination, std::function<void(bool)> completion);
  virtual void renderPreview(int64_t maxPixelSize, const std::filesystem::path& destination, bool keepPng,
                             RenderCompletion completion);
  // The completion runs on the picture's queue.
  virtual void renderScaledImage(int64_t maxPixelSize, const std::filesystem::path& destination, bool keepPng,
                                 RenderCompletion completion);
  // The file to scale from: the smallest cached rendition larger than
  // maxPixelSize, else (for a preview) the high-quality choice, else the own file.
  virtual std::expected<std::optional<std::filesystem::path>, ImageError> sourceURL(int64_t maxPixelSize, bool keepPng,
                                                                                    bool preview) const;
  // Where the rendition lives; its folder is created.
  virtual std::expected<std::filesystem::path, ImageError> scaledImageURL(int64_t maxPixelSize, bool preview,
                                                                          bool keepPng) const;
  virtual std::string scaledImageExtension(bool keepPng) const;

  // The form every answer to the page uses.
  nlohmann::json toJSON() const;
  // The same object written straight as JSON text onto out, as writeJSON
  // would write toJSON(); false (nothing usable written) on a non-finite number.
  bool appendJSON(std::string& out) const;

 protected:
  const std::shared_ptr<const ImageContext>& context() const { return context_; }
  // A file's name as shown: its last part, in UTF-8.
  static std::string displayName(const std::string& file);

 private:
  std::shared_ptr<const ImageContext> context_;
  SerialQueue thumbnailQueue_;
};

// Pixel size of the upright picture from its header facts.
std::optional<PixelSize> uprightSize(const ImageMetadata& metadata);

}  // namespace atelier
