#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace atelier {

// The inflated bytes of the most recently read compressed files, bounded in
// bytes; the least recently read go first. Any thread.
class InflatedCache {
 public:
  using Bytes = std::shared_ptr<const std::string>;
  explicit InflatedCache(size_t capacityBytes) : capacity_(capacityBytes) {}

  Bytes find(const std::string& path);
  // Read before the database is: an insert made with a generation that a
  // change has since passed is dropped, so a read that raced a change never
  // brings back the bytes the change replaced.
  uint64_t generation() const;
  void insert(const std::string& path, Bytes bytes, uint64_t seenGeneration);
  // After a change to the files is committed.
  void invalidate();
  size_t bytesHeld() const;

 private:
  struct Entry {
    std::string path;
    Bytes bytes;
  };
  void evictBeyond(size_t capacity);

  mutable std::mutex mutex_;
  const size_t capacity_;
  size_t held_ = 0;
  uint64_t generation_ = 0;
  std::list<Entry> order_;  // most recent first
  std::unordered_map<std::string, std::list<Entry>::iterator> entries_;
};

}  // namespace atelier
