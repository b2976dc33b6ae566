#pragma once

#include "images/watcher.h"

#include <functional>
#include <memory>
#include <string>

namespace atelier {

class MediaLibraryImageSource;

// Watches one group of a catalogue: its handler runs (main thread) after a
// reload that changed the group; destroying the watcher ends the watch.
class MediaLibraryWatcher : public Watcher {
 public:
  MediaLibraryWatcher(MediaLibraryImageSource& source, const std::string& sourceIdentifier, const std::string& group,
                      std::function<void()> handler);
  ~MediaLibraryWatcher() override;

 private:
  std::function<void()> stop_;
};

}  // namespace atelier
