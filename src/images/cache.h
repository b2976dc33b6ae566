/*
 * A map from key to value guarded by one mutex; each call holds the lock for its whole body, and
 * value hands back a copy, never a reference into the map.
 */
#pragma once

#include <mutex>
#include <optional>
#include <unordered_map>

namespace atelier {

// A small thread-safe memory cache; entries stay for the cache's lifetime.
template <class Key, class Value>
class Cache {
 public:
  std::optional<Value> value(const Key& key) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }
  void store(const Key& key, Value value) {
    std::lock_guard lock(mutex_);
    // An existing entry for the key is replaced.
    entries_.insert_or_assign(key, std::move(value));
  }
  void remove(const Key& key) {
    std::lock_guard lock(mutex_);
    entries_.erase(key);
  }

 private:
  // mutable so the const value() can still lock.
  mutable std::mutex mutex_;
  std::unordered_map<Key, Value> entries_;
};

}  // namespace atelier
