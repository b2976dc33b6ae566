/*
 * Ties a group observation to the watcher's lifetime: construction registers the handler with the
 * source, and destruction calls the stopper it returned.
 */
#include "images/media_library/media_library_watcher.h"

#include "images/media_library/media_library_image_source.h"

namespace atelier {

MediaLibraryWatcher::MediaLibraryWatcher(MediaLibraryImageSource& source, const std::string& sourceIdentifier,
                                         const std::string& group, std::function<void()> handler)
    : stop_(source.observeGroup(sourceIdentifier, group, std::move(handler))) {}

MediaLibraryWatcher::~MediaLibraryWatcher() {
  if (stop_) stop_();
}

}  // namespace atelier
