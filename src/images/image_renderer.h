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

// Makes renditions: a thumbnail decoded at reduced size where the format
// allows (shrink-on-load), turned upright, its longer side at most
// maxPixelSize (never enlarged), written as JPEG (quality 95) or PNG with the
// source's metadata, orientation 1 and our software entry. The file appears
// complete or not at all. An orientation given replaces the file's own. Runs on the caller's thread; any thread.
class ImageRenderer {
 public:
  static std::expected<void, ImageError> render(const std::filesystem::path& source,
                                                const std::filesystem::path& destination, bool pngOutput,
                                                int64_t maxPixelSize, const std::string& software,
                                                std::optional<int> orientation = std::nullopt);
};

}  // namespace atelier
