/*
 * Keeps the application's single current folder watcher and swaps it only on the main thread.
 * Calls from other threads re-post themselves to the main queue, and assigning a new watcher
 * destroys the old one, which ends its watch.
 */
#include "images/watch_controller.h"

#include "core/main_queue.h"
#include "images/directory_watcher.h"

#include <string>

namespace atelier {

WatchController& WatchController::shared() {
  static auto* controller = new WatchController;  // lives as long as the process
  return *controller;
}

void WatchController::watchUserFolder(const std::filesystem::path& location, Notification notification) {
  if (!MainQueue::isMainThread()) {
    // The notification moves into the posted task, and the repeated call on the main thread builds
    // the watcher there.
    MainQueue::post([this, location, notification = std::move(notification)]() mutable {
      watchUserFolder(location, std::move(notification));
    });
    return;
  }
  setCurrentWatcher(DirectoryWatcher::make(location.string(), [notification = std::move(notification)](
                                                                    DirectoryWatcher&) { notification(); }));
}

void WatchController::setCurrentWatcher(std::unique_ptr<Watcher> watcher) {
  if (!MainQueue::isMainThread()) {
    // The unique_ptr travels inside a shared_ptr so the posted lambda stays copyable, which a
    // lambda capturing the unique_ptr itself would not be.
    auto carried = std::make_shared<std::unique_ptr<Watcher>>(std::move(watcher));
    MainQueue::post([this, carried] { currentWatcher_ = std::move(*carried); });
    return;
  }
  currentWatcher_ = std::move(watcher);
}

}  // namespace atelier
