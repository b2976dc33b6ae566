#pragma once

namespace atelier {

// Something that watches one folder of the picture library and calls its
// handler when the folder changes. Destroying it ends the watch. Held and
// destroyed on the main thread (the watch controller carries it there); the
// handler runs there.
class Watcher {
 public:
  virtual ~Watcher() = default;
  Watcher() = default;
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
};

}  // namespace atelier
