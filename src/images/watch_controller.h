#pragma once

#include "images/watcher.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace atelier {

// Holds the one folder watch of the whole application: starting a watch
// replaces the current one and so ends it. Watches are started, replaced and
// ended on the main thread (a call from another thread is carried over to
// it), and every change is reported there.
class WatchController {
 public:
  using Notification = std::function<void()>;

  // The application's one instance, created on first use; never reached
  // from a constructor.
  static WatchController& shared();

  // Watches a user folder on disk; `notification` runs at every change of
  // its entries. A location that cannot be watched still ends the previous watch.
  void watchUserFolder(const std::filesystem::path& location, Notification notification);
  // For the other kinds of folder: makes `watcher` the current one; none
  // (a watcher that could not be built) just ends the previous watch.
  void setCurrentWatcher(std::unique_ptr<Watcher> watcher);

  // Main thread only.
  const Watcher* currentWatcher() const { return currentWatcher_.get(); }

 private:
  std::unique_ptr<Watcher> currentWatcher_;
};

}  // namespace atelier
