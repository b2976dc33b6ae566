/*
 * Keeps a least-recently-used list of paths and bytes, most recent first, with a map from each
 * path to its list node, so a lookup moves its entry to the front without searching. held_ tracks
 * the bytes in the list, and every method takes the one mutex.
 */
#include "storage/inflated_cache.h"

namespace atelier {

InflatedCache::Bytes InflatedCache::find(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(path);
  if (found == entries_.end()) return nullptr;
  order_.splice(order_.begin(), order_, found->second);
  return found->second->bytes;
}

uint64_t InflatedCache::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void InflatedCache::insert(const std::string& path, Bytes bytes, uint64_t seenGeneration) {
  // One file may not push out everything else.
  if (!bytes || bytes->size() > capacity_ / 4) return;
  std::lock_guard lock(mutex_);
  if (seenGeneration != generation_) return;
  if (auto found = entries_.find(path); found != entries_.end()) {
    held_ -= found->second->bytes->size();
    order_.erase(found->second);
    entries_.erase(found);
  }
  // Entries are evicted from the back until the new bytes fit within capacity_.
  evictBeyond(capacity_ - bytes->size());
  held_ += bytes->size();
  order_.push_front({path, std::move(bytes)});
  entries_.emplace(path, order_.begin());
}

void InflatedCache::invalidate() {
  std::lock_guard lock(mutex_);
  ++generation_;
  evictBeyond(0);
}

size_t InflatedCache::bytesHeld() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void InflatedCache::evictBeyond(size_t capacity) {
  while (held_ > capacity && !order_.empty()) {
    held_ -= order_.back().bytes->size();
    entries_.erase(order_.back().path);
    order_.pop_back();
  }
}

}  // namespace atelier
