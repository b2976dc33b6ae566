#pragma once

#include "core/work_pool.h"
#include "images/image_context.h"
#include "images/image_error.h"
#include "images/item_listing.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace atelier {

class WatchController;

// A folder of a source. Short-lived: built for one listing or request.
// Listings run on the pool and answer there; see each source for its threads.
class ImageFolder : public std::enable_shared_from_this<ImageFolder> {
 public:
  static constexpr size_t kMaxSliceSize = 50;

  ImageFolder(std::string identifier, std::shared_ptr<const ImageContext> context);
  virtual ~ImageFolder() = default;
  ImageFolder(const ImageFolder&) = delete;
  ImageFolder& operator=(const ImageFolder&) = delete;

  const std::string& identifier() const { return identifier_; }
  virtual bool removable() const { return false; }
  virtual std::optional<std::string> name() const { return std::nullopt; }
  // A PNG icon file of the folder.
  virtual std::optional<std::filesystem::path> icon() const { return std::nullopt; }
  // Lists the content in slices of kMaxSliceSize; a newer listing of the same
  // folder aborts this one. Every listing ends with one last slice.
  virtual void items(SliceCompletion completion);
  virtual void pictureCount(std::function<void(int64_t)> completion);
  // Starts the application's one folder watch on this folder (ending the
  // previous one); notification gets the folder at every change. Base: nothing.
  virtual void watch(WatchController& controller, std::function<void(std::shared_ptr<ImageFolder>)> notification);
  // Forgets the folder (roots only).
  virtual std::expected<void, ImageError> remove() { return {}; }

  // <icons>/<hashed identifier>.png; with onlyIfExists nothing when absent.
  std::expected<std::optional<std::filesystem::path>, ImageError> iconURL(bool onlyIfExists) const;
  // Stores the icon's PNG bytes there; nothing when there are none or on failure.
  std::optional<std::filesystem::path> writeIcon(const std::optional<std::string>& png) const;

  nlohmann::json toJSON() const;

 protected:
  const std::shared_ptr<const ImageContext>& context() const { return context_; }
  // Runs the listing body on the pool as this folder's current listing.
  void runListing(SliceCompletion completion, std::function<void(SliceCollector&)> body);

 private:
  std::string identifier_;
  std::shared_ptr<const ImageContext> context_;
};

}  // namespace atelier
