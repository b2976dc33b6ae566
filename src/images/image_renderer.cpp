#include "images/image_renderer.h"

#include "core/atomic_file_writer.h"
#include "core/logging.h"
#include "images/image_metadata.h"

#include <vips/vips.h>

#include <algorithm>
#include <memory>

namespace atelier {
namespace {

constexpr const char* kSource = "Image Library/ImageRenderer";
constexpr const char* kFunction = "render(source:to:keepPng:maxPixelSize:)";

struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImagePtr = std::unique_ptr<VipsImage, Unref>;

ImageError failed(ImageRendererError error, const std::filesystem::path& file) {
  const char* detail = vips_error_buffer();
  logError(kSource, kFunction,
           std::string(describe(error)) + " for " + file.string() + ": " + (detail ? detail : ""));
  vips_error_clear();
  return error;
}

}  // namespace

std::expected<void, ImageError> ImageRenderer::render(const std::filesystem::path& source,
                                                      const std::filesystem::path& destination, bool pngOutput,
                                                      int64_t maxPixelSize, const std::string& software) {
  ensureVipsStarted();
  // The header first: a file that is no picture fails before any decoding.
  ImagePtr header(vips_image_new_from_file(source.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!header) return std::unexpected(failed(ImageRendererError::couldNotCreateSource, source));
  header.reset();

  int limit = static_cast<int>(std::clamp<int64_t>(maxPixelSize, 1, VIPS_MAX_COORD));
  VipsImage* scaled = nullptr;
  if (vips_thumbnail(source.c_str(), &scaled, limit, "height", limit, "size", VIPS_SIZE_DOWN, "fail_on",
                     VIPS_FAIL_ON_TRUNCATED, nullptr) != 0) {
    return std::unexpected(failed(ImageRendererError::couldNotCreateResizedImage, source));
  }
  ImagePtr thumbnail(scaled);
  // Decoded here, so a damaged file fails as such and not while writing.
  ImagePtr pixels(vips_image_copy_memory(thumbnail.get()));
  if (!pixels) return std::unexpected(failed(ImageRendererError::couldNotCreateResizedImage, source));

  // Upright pixels say so; everything else of the source's metadata stays.
  vips_image_set_int(pixels.get(), VIPS_META_ORIENTATION, 1);
  vips_image_set_string(pixels.get(), "exif-ifd0-Software", software.c_str());

  void* buffer = nullptr;
  size_t length = 0;
  int saved = pngOutput ? vips_pngsave_buffer(pixels.get(), &buffer, &length, nullptr)
                        : vips_jpegsave_buffer(pixels.get(), &buffer, &length, "Q", 95, nullptr);
  if (saved != 0 || !buffer) return std::unexpected(failed(ImageRendererError::failedWriting, source));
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
