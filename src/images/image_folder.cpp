/*
 * Base of the library's folders: it keeps the identifier and the shared context and runs listings
 * on the work pool, registered with the context's running listings. The folder icon lives as a PNG
 * named by the hashed identifier in the icons folder, and toJSON writes the folder's answer to the
 * page.
 */
#include "images/image_folder.h"

#include "core/atomic_file_writer.h"
#include "core/hashing.h"
#include "core/logging.h"
#include "http/local_url.h"

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace atelier {

ImageFolder::ImageFolder(std::string identifier, std::shared_ptr<const ImageContext> context)
    : identifier_(std::move(identifier)), context_(std::move(context)) {}

void ImageFolder::items(SliceCompletion) {}
void ImageFolder::pictureCount(std::function<void(int64_t)>) {}
void ImageFolder::watch(WatchController&, std::function<void(std::shared_ptr<ImageFolder>)>) {}

void ImageFolder::runListing(SliceCompletion completion, std::function<void(SliceCollector&)> body) {
  auto listings = context_->listings;
  // Registered before posting, so the queues know the listing at once; it is unregistered on the
  // pool only after finish() has run.
  auto operation = listings->start(identifier_);
  // self keeps the folder alive until the job runs, so it must be owned by a shared_ptr.
  WorkPool::post([self = shared_from_this(), listings, operation, completion = std::move(completion),
                  body = std::move(body)] {
    SliceCollector collector(kMaxSliceSize, operation, completion);
    body(collector);
    collector.finish();
    listings->finish(self->identifier_, operation);
  });
}

std::expected<std::optional<fs::path>, ImageError> ImageFolder::iconURL(bool onlyIfExists) const {
  std::error_code ec;
  fs::create_directories(context_->iconsDirectory, ec);
  if (ec) {
    logError("Image Library/Types/ImageFolder", "iconURL(onlyIfExists:)",
             "Error creating " + context_->iconsDirectory.string() + ": " + ec.message());
    return std::unexpected(GeneralError::io);
  }
  auto file = context_->iconsDirectory / (hashedKey(identifier_) + ".png");
  // With onlyIfExists an absent icon gives an empty optional, not an error; only a failed folder
  // creation is an error.
  if (onlyIfExists && !fs::is_regular_file(file, ec)) return std::optional<fs::path>();
  return std::optional<fs::path>(file);
}

std::optional<fs::path> ImageFolder::writeIcon(const std::optional<std::string>& png) const {
  // No data, or zero bytes, writes no icon.
  if (!png || png->empty()) return std::nullopt;
  auto location = iconURL(false);
  if (!location || !*location) return std::nullopt;
  // A failed write gives nothing, the same as no icon.
  if (!writeFileAtomically(**location, *png)) return std::nullopt;
  return *location;
}

nlohmann::json ImageFolder::toJSON() const {
  // The icon travels as an encoded local URL, or an empty string without one; removable is the
  // text "true" or "false".
  auto iconFile = icon();
  return {{"type", "folder"},
          {"id", identifier_},
          {"name", name().value_or("")},
          {"icon", iconFile ? LocalURL::fromPath(*iconFile).encoded() : ""},
          {"removable", removable() ? "true" : "false"}};
}

}  // namespace atelier
