#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace atelier::tools {

// The layout of a ZIP archive of stored (uncompressed) entries, known before
// a byte of it is written: its exact length can go into Content-Length and
// its pieces are produced one at a time, so no archive is ever held whole.
// ZIP64 records are used where sizes, offsets or the count need them.
// Immutable; any thread.
class StoredZipLayout {
 public:
  struct Entry {
    std::string name;  // "/"-separated
    uint64_t size = 0;
    uint32_t crc32 = 0;
    int64_t modified = 0;  // seconds since 1970 (UTC); before 1980 counts as 1980
  };

  explicit StoredZipLayout(std::vector<Entry> entries);

  size_t count() const { return entries_.size(); }
  const Entry& entry(size_t index) const { return entries_[index]; }
  // The archive's length in bytes.
  uint64_t totalSize() const { return totalSize_; }

  // The local header before the entry's bytes.
  std::string localHeader(size_t index) const;
  // The entry's record in the central directory.
  std::string centralRecord(size_t index) const;
  // What follows the central directory: ZIP64 end records when needed, then the end record.
  std::string endRecords() const;

 private:
  std::vector<Entry> entries_;
  std::vector<uint64_t> offsets_;  // of each local header
  uint64_t centralOffset_ = 0, centralSize_ = 0, totalSize_ = 0;
  bool zip64End_ = false;
};

}  // namespace atelier::tools
