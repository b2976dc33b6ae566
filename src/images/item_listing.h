#pragma once

#include "images/image_item.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace atelier {

// Called once per slice of a listing, on the listing's thread.
using SliceCompletion = std::function<void(std::vector<ImageItem> items, ItemsFlags flags)>;

// One running listing; a newer listing of the same folder cancels it. Safe
// from any thread (an atomic flag).
class ListingOperation {
 public:
  bool isCancelled() const { return cancelled_.load(); }
  void cancel() { cancelled_.store(true); }

 private:
  std::atomic<bool> cancelled_{false};
};

// The running listings by folder identifier. Folder objects are built anew
// for every request, so the listings of one folder meet here. Thread-safe.
class ListingQueues {
 public:
  // Cancels every running listing of the folder and registers a new one.
  std::shared_ptr<ListingOperation> start(const std::string& folderIdentifier);
  void finish(const std::string& folderIdentifier, const std::shared_ptr<ListingOperation>& operation);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<ListingOperation>>> running_;
};

// Hands a listing's items out in slices: before each entry a cancelled
// listing ends with what it has (last and aborted); a batch is sent on as
// soon as it is full; finish() sends the final slice, which may be empty.
// Used by the one thread that runs the listing; slices are sent from there.
class SliceCollector {
 public:
  SliceCollector(size_t maxSliceSize, std::shared_ptr<const ListingOperation> operation, SliceCompletion completion);
  // False when the listing was cancelled: the aborted slice has been sent.
  bool beforeEntry();
  void add(ImageItem item);
  void finish();
  // Ends the listing as failed; only before any slice was sent.
  void fail();

 private:
  void send(bool isLast, bool wasAborted);

  size_t maxSliceSize_;
  std::shared_ptr<const ListingOperation> operation_;
  SliceCompletion completion_;
  std::vector<ImageItem> batch_;
  int64_t sliceCount_ = 1;
  bool ended_ = false;
};

}  // namespace atelier
