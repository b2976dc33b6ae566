/*
 * Tracks the running listings per folder identifier, so a new start cancels older ones. It also
 * cuts a listing's items into numbered slices. A collector checks its operation's flag before each
 * entry and sends full batches at once. Its end paths check ended_, so only one final slice is
 * sent.
 */
#include "images/item_listing.h"

#include <algorithm>

namespace atelier {

std::shared_ptr<ListingOperation> ListingQueues::start(const std::string& folderIdentifier) {
  auto operation = std::make_shared<ListingOperation>();
  std::lock_guard lock(mutex_);
  auto& running = running_[folderIdentifier];
  // Older operations stay registered until their own finish; only their flag is set here.
  for (auto& older : running) older->cancel();
  running.push_back(operation);
  return operation;
}

void ListingQueues::finish(const std::string& folderIdentifier, const std::shared_ptr<ListingOperation>& operation) {
  std::lock_guard lock(mutex_);
  auto found = running_.find(folderIdentifier);
  if (found == running_.end()) return;
  std::erase(found->second, operation);
  if (found->second.empty()) running_.erase(found);
}

SliceCollector::SliceCollector(size_t maxSliceSize, std::shared_ptr<const ListingOperation> operation,
                               SliceCompletion completion)
    : maxSliceSize_(maxSliceSize), operation_(std::move(operation)), completion_(std::move(completion)) {}

bool SliceCollector::beforeEntry() {
  if (ended_) return false;
  if (operation_ && operation_->isCancelled()) {
    send(true, true);
    return false;
  }
  return true;
}

void SliceCollector::add(ImageItem item) {
  batch_.push_back(std::move(item));
  if (batch_.size() >= maxSliceSize_) {
    send(false, false);
    // The number moves on only after a full batch. With slices of 50, 120 items go out as slices 1
    // and 2, then 20 items in slice 3; 100 items end with an empty slice 3.
    ++sliceCount_;
  }
}

void SliceCollector::finish() {
  if (!ended_) send(true, false);
}

void SliceCollector::fail() {
  if (ended_) return;
  ended_ = true;
  completion_({}, ItemsFlags{.sliceCount = sliceCount_, .isLast = true, .unreadable = true});
}

void SliceCollector::send(bool isLast, bool wasAborted) {
  if (isLast) ended_ = true;
  completion_(std::exchange(batch_, {}), ItemsFlags{sliceCount_, isLast, wasAborted});
}

}  // namespace atelier
