/*
 * Keeps whole archives under one mutex, in a list ordered by last use and a map from key to list
 * node, both dropped whenever a different release is asked about.
 */
#include "zip_answer_cache.h"

namespace atelier::tools {

// For example, "ab" then "c" gives "2:ab1:c", while "a" then "bc" gives "1:a2:bc".
std::string ZipAnswerCache::keyOf(const std::vector<OVLFilemap::File>& files) {
  // Each path with its length before it: no path can run into the next.
  std::string key;
  for (const auto& file : files) {
    key += std::to_string(file.path.size());
    key += ':';
    key += file.path;
  }
  return key;
}

void ZipAnswerCache::useRelease(const std::shared_ptr<const Release>& release) {
  // Releases are compared by pointer, so only a newly loaded release clears what is kept.
  if (release_ == release) return;
  index_.clear();
  entries_.clear();
  bytes_ = 0;
  release_ = release;
}

ZipAnswerCache::Answer ZipAnswerCache::find(const std::shared_ptr<const Release>& release, const std::string& key) {
  std::lock_guard lock(mutex_);
  useRelease(release);
  auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  // Moving the node to the front marks it as the most recently sent; splice moves no element, so
  // every iterator in index_ stays valid.
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->archive;
}

ZipAnswerCache::Answer ZipAnswerCache::keep(const std::shared_ptr<const Release>& release, std::string key,
                                            Answer archive) {
  uint64_t cost = archive->size() + key.size();
  std::lock_guard lock(mutex_);
  useRelease(release);
  // Another thread kept the same key first, so its archive is sent and this one is discarded.
  if (auto found = index_.find(key); found != index_.end()) return found->second->archive;
  if (!keeps(archive->size()) || cost > maxBytes_) return archive;
  // Drops the least recently sent entries until the new one fits both bounds, or until none are
  // left.
  while (!entries_.empty() && (bytes_ + cost > maxBytes_ || entries_.size() >= maxCount_)) {
    const auto& last = entries_.back();
    bytes_ -= last.archive->size() + last.key.size();
    index_.erase(last.key);
    entries_.pop_back();
  }
  entries_.push_front({std::move(key), archive});
  // The index key views the string inside the list node, which stays where it is until that node
  // is erased.
  index_.emplace(entries_.front().key, entries_.begin());
  bytes_ += cost;
  return archive;
}

uint64_t ZipAnswerCache::size() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace atelier::tools
