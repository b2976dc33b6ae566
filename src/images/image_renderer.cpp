#include "images/image_renderer.h"

#include "core/atomic_file_writer.h"
#include "core/logging.h"
#include "images/image_metadata.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

namespace fs = std::filesystem;

namespace atelier {
namespace {

constexpr const char* kSource = "Image Library/ImageRenderer";
constexpr const char* kFunction = "render(source:to:keepPng:maxPixelSize:)";

struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImagePtr = std::unique_ptr<VipsImage, Unref>;

// A failure with libvips' words for it, taken right after the failing call.
struct Failure {
  ImageRendererError error;
  std::string detail;
};
using Scaled = std::expected<ImagePtr, Failure>;

Failure failure(ImageRendererError error) { return {error, takeVipsError()}; }

ImageError failed(const Failure& failure, const fs::path& file) {
  logError(kSource, kFunction, std::string(describe(failure.error)) + " for " + file.string() + ": " + failure.detail);
  return failure.error;
}

// Any picture vips loads: shrink-on-load, colour and orientation handled by
// the thumbnail operation.
Scaled scalePicture(const fs::path& source, int limit, std::optional<int> orientation) {
  // Only the first bytes are sniffed: a file that is no picture fails before any decoding.
  if (!vips_foreign_find_load(source.c_str())) return std::unexpected(failure(ImageRendererError::couldNotCreateSource));
  VipsImage* scaled = nullptr;
  if (vips_thumbnail(source.c_str(), &scaled, limit, "height", limit, "size", VIPS_SIZE_DOWN, "fail_on",
                     VIPS_FAIL_ON_TRUNCATED, "no_rotate", orientation.has_value(), nullptr) != 0) {
    return std::unexpected(failure(ImageRendererError::couldNotCreateResizedImage));
  }
  ImagePtr thumbnail(scaled);
  if (orientation) {
    VipsImage* turned = nullptr;
    vips_image_set_int(thumbnail.get(), VIPS_META_ORIENTATION, *orientation);
    if (vips_autorot(thumbnail.get(), &turned, nullptr) != 0) {
      return std::unexpected(failure(ImageRendererError::couldNotCreateResizedImage));
    }
    thumbnail.reset(turned);
  }
  return thumbnail;
}

// A cached rendition, read as it comes; only a JPEG takes a shrink on load.
ImagePtr openRendition(const fs::path& source) {
  return ImagePtr(vips_image_new_from_file(source.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                           VIPS_FAIL_ON_TRUNCATED, nullptr));
}

ImagePtr openJpeg(const fs::path& source, int shrink) {
  return ImagePtr(vips_image_new_from_file(source.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                           VIPS_FAIL_ON_TRUNCATED, "shrink", shrink, nullptr));
}

// What our JPEG renditions are: upright 8-bit RGB or grey without alpha.
bool isPlainJpeg(VipsImage* image) {
  const char* loader = nullptr;
  return vips_image_get_typeof(image, VIPS_META_LOADER) &&
         vips_image_get_string(image, VIPS_META_LOADER, &loader) == 0 && loader &&
         std::string_view(loader) == "jpegload" && vips_image_get_format(image) == VIPS_FORMAT_UCHAR &&
         (vips_image_get_bands(image) == 3 || vips_image_get_bands(image) == 1) &&
         vips_image_get_orientation(image) == 1;
}

// As the thumbnail operation decides: block-shrink while decoding only down
// to twice the target, so the lanczos pass still does the smoothing.
int loadShrink(double factor) { return factor >= 16 ? 8 : factor >= 8 ? 4 : factor >= 4 ? 2 : 1; }

// One of our renditions: one decode and one lanczos3 pass, without the
// second header read and the colour and orientation steps of a thumbnail.
Scaled scaleRendition(const fs::path& source, int limit) {
  ImagePtr image = openRendition(source);
  if (!image) return std::unexpected(failure(ImageRendererError::couldNotCreateSource));
  // A PNG kept as PNG, or anything else that is no plain JPEG, takes the general path.
  if (!isPlainJpeg(image.get())) {
    image.reset();
    return scalePicture(source, limit, std::nullopt);
  }
  const int width = vips_image_get_width(image.get()), height = vips_image_get_height(image.get());
  const int longer = std::max(width, height);
  if (longer <= limit) return image;
  // The longer side becomes the limit, the shorter one keeps the aspect ratio.
  auto side = [&](int length) {
    return length == longer ? limit : std::max(1, static_cast<int>(std::lround(double(length) * limit / longer)));
  };
  if (int shrink = loadShrink(double(longer) / limit); shrink > 1) {
    image = openJpeg(source, shrink);
    if (!image) return std::unexpected(failure(ImageRendererError::couldNotCreateSource));
  }
  VipsImage* resized = nullptr;
  if (vips_resize(image.get(), &resized, double(side(width)) / vips_image_get_width(image.get()), "vscale",
                  double(side(height)) / vips_image_get_height(image.get()), "kernel", VIPS_KERNEL_LANCZOS3,
                  nullptr) != 0) {
    return std::unexpected(failure(ImageRendererError::couldNotCreateResizedImage));
  }
  return ImagePtr(resized);
}

}  // namespace

std::expected<void, ImageError> ImageRenderer::render(const fs::path& source, const fs::path& destination,
                                                      const RenderOptions& options) {
  ensureVipsStarted();
  int limit = static_cast<int>(std::clamp<int64_t>(options.maxPixelSize, 1, VIPS_MAX_COORD));
  auto scaled = options.fromRendition && !options.orientation ? scaleRendition(source, limit)
                                                               : scalePicture(source, limit, options.orientation);
  if (!scaled) return std::unexpected(failed(scaled.error(), source));
  // Decoded here, so a damaged file fails as such and not while writing.
  ImagePtr pixels(vips_image_copy_memory(scaled->get()));
  if (!pixels) return std::unexpected(failed(failure(ImageRendererError::couldNotCreateResizedImage), source));

  // Upright pixels say so; everything else of the source's metadata stays.
  vips_image_set_int(pixels.get(), VIPS_META_ORIENTATION, 1);
  vips_image_set_string(pixels.get(), "exif-ifd0-Software", options.software.c_str());

  void* buffer = nullptr;
  size_t length = 0;
  int saved = options.pngOutput ? vips_pngsave_buffer(pixels.get(), &buffer, &length, nullptr)
                                : vips_jpegsave_buffer(pixels.get(), &buffer, &length, "Q", 95, nullptr);
  if (saved != 0 || !buffer) return std::unexpected(failed(failure(ImageRendererError::failedWriting), source));
  std::unique_ptr<void, decltype(&g_free)> bytes(buffer, &g_free);

  // A cache: after a crash the rendition may be missing (and is made again), never half there.
  auto written = writeFileAtomically(destination, std::string_view(static_cast<const char*>(buffer), length),
                                     {.syncFolder = false});
  if (!written) {
    logError(kSource, kFunction, "Error writing " + destination.string() + ": " + written.error().message());
    return std::unexpected(GeneralError::io);
  }
  return {};
}

}  // namespace atelier
