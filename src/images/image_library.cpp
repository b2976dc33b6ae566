/*
 * Resolves picture identifiers to images on the work pool. Each identifier tries a retained copy
 * first, then the platform library's source for it. A dispatch group counts the answers still due,
 * and results gather in a shared, mutex-guarded list because source completions may arrive on any
 * thread. notify hands that list on after the last leave.
 */
#include "images/image_library.h"

#include "core/dispatch_group.h"
#include "core/logging.h"
#include "core/text_helpers.h"
#include "core/work_pool.h"

#include <mutex>

namespace atelier {
namespace {

void logNotFound(const std::string& identifier) {
  logError("Image Library/ImageLibrary", "images(for:completion:)",
           "Image with id " + logText(identifier, 1024) + " not found");
}

}  // namespace

ImageLibrary::ImageLibrary(std::shared_ptr<PlatformPhotoLibrary> platformLibrary,
                           std::shared_ptr<RetainedImageLookup> retainedImages)
    : platformLibrary_(std::move(platformLibrary)), retainedImages_(std::move(retainedImages)) {}

std::shared_ptr<Image> ImageLibrary::retainedImage(const std::string& identifier) const {
  return retainedImages_ ? retainedImages_->retainedImage(identifier) : nullptr;
}

void ImageLibrary::images(const std::vector<std::string>& identifiers,
                          std::function<void(std::vector<std::shared_ptr<Image>>)> completion) const {
  // The library is captured by value, so the task holds its own references to the lookups.
  WorkPool::post([library = *this, identifiers, completion = std::move(completion)] {
    struct Found {
      std::mutex mutex;
      std::vector<std::shared_ptr<Image>> images;
      void append(std::shared_ptr<Image> image) {
        std::lock_guard lock(mutex);
        images.push_back(std::move(image));
      }
    };
    auto found = std::make_shared<Found>();
    DispatchGroup group;
    for (const auto& identifier : identifiers) {
      // Entered before each lookup and left on every path, the not-found ones included; otherwise
      // the group would never reach zero.
      group.enter();
      if (auto retained = library.retainedImage(identifier)) {
        found->append(std::move(retained));
        group.leave();
        continue;
      }
      auto source = library.platformLibrary_->source(identifier);
      if (!source) {
        logNotFound(identifier);
        group.leave();
        continue;
      }
      // Each callback shares found, so the list lives however late a source answers.
      source->image(identifier, [found, group, identifier](ImageResult result) {
        if (result) {
          found->append(std::move(*result));
        } else {
          logNotFound(identifier);
        }
        group.leave();
      });
    }
    // Never a blocking wait on a pool thread: the last answer goes on.
    group.notify([found, completion] { completion(std::move(found->images)); });
  });
}

}  // namespace atelier
