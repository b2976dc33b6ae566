#pragma once

#include "release.h"
#include "sealed_archive.h"
#include "updates/ovl_filemap.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace atelier::tools {

// Whole missing-files archives of the release being served, each made once.
// Desktops on the same version ask for the same files, so one sealed archive
// answers them all with no file read or copied again. Bounded in bytes and
// count, the least recently sent going first; an archive of more than a
// quarter of the bound is never kept (it streams instead), so a few large
// answers cannot push out all the common ones. Kept for one release only:
// asked with another, it drops everything, so a published release is never
// answered from the one before. Thread-safe; calls run on the caller's thread.
class ZipAnswerCache {
 public:
  using Answer = std::shared_ptr<const SealedArchive>;

  // Each archive kept holds a descriptor, hence the bound on their count too.
  explicit ZipAnswerCache(uint64_t maxBytes, size_t maxCount = 64) : maxBytes_(maxBytes), maxCount_(maxCount) {}

  // What decides an archive's bytes besides the release: the paths asked for, in order.
  static std::string keyOf(const std::vector<OVLFilemap::File>& files);

  // Whether an archive of this length would be kept.
  bool keeps(uint64_t size) const { return maxCount_ > 0 && size <= maxBytes_ / 4; }
  // The archive kept for the key under this release, or null.
  Answer find(const std::shared_ptr<const Release>& release, const std::string& key);
  // Keeps the archive when it fits and returns the one to send: the one kept
  // already when another thread made the same first, else this one.
  Answer keep(const std::shared_ptr<const Release>& release, std::string key, Answer archive);
  // Bytes held, keys included.
  uint64_t size() const;

 private:
  struct Entry {
    std::string key;
    Answer archive;
  };
  void useRelease(const std::shared_ptr<const Release>& release);

  const uint64_t maxBytes_;
  const size_t maxCount_;
  mutable std::mutex mutex_;
  // Held, so that its address cannot be taken by the next release while compared.
  std::shared_ptr<const Release> release_;
  std::list<Entry> entries_;  // the most recently sent first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;  // keys are the entries' own
  uint64_t bytes_ = 0;
};

}  // namespace atelier::tools
