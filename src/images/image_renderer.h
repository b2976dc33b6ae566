#pragma once

#include "images/image_error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace atelier {

// Asking for no size limit.
inline constexpr int64_t kUnlimitedPixelSize = std::numeric_limits<int64_t>::max();

struct RenderOptions {
  bool pngOutput = false;
  int64_t maxPixelSize = kUnlimitedPixelSize;
  std::string software;
  // Replaces the file's own orientation (a photo manager keeps rotations apart).
  std::optional<int> orientation;
  // The source is one of our own renditions: already upright, metadata clean.
  bool fromRendition = false;
};

// Makes renditions: a thumbnail decoded at reduced size where the format
// allows (shrink-on-load), turned upright, its longer side at most
// maxPixelSize (never enlarged, lanczos3), written as JPEG (quality 95) or PNG
// with the source's metadata, orientation 1 and our software entry. The file
// appears complete or not at all. Runs on the caller's thread; any thread.
class ImageRenderer {
 public:
  static std::expected<void, ImageError> render(const std::filesystem::path& source,
                                                const std::filesystem::path& destination, const RenderOptions& options);
};

}  // namespace atelier
