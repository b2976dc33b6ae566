#pragma once

#include "images/image_error.h"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace atelier {

class Image;
class ImageFolder;

using FoldersResult = std::expected<std::vector<std::shared_ptr<ImageFolder>>, ImageError>;
using ImageResult = std::expected<std::shared_ptr<Image>, ImageError>;
using FolderResult = std::expected<std::shared_ptr<ImageFolder>, ImageError>;

// A place pictures come from; it owns the identifiers with its prefix.
// Completions may run on any thread.
class ImageSource {
 public:
  virtual ~ImageSource() = default;
  // The first field of this source's identifiers.
  virtual std::string_view prefix() const = 0;
  virtual void rootItems(std::function<void(FoldersResult)> completion) = 0;
  virtual void image(const std::string& identifier, std::function<void(ImageResult)> completion) = 0;
  virtual void folder(const std::string& identifier, std::function<void(FolderResult)> completion) = 0;
};

}  // namespace atelier
