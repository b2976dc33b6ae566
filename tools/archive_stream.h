#pragma once

#include "release.h"
#include "stored_zip.h"

namespace atelier::tools {

// Produces the bytes of a stored ZIP of release files piece by piece, in the
// order of its layout: each local header, the file's bytes, then the central
// directory and the end records. Holds one file's reader at a time. One
// thread at a time.
class ArchiveStream {
 public:
  ArchiveStream(std::shared_ptr<const Release> release, std::shared_ptr<const StoredZipLayout> layout);
  // Up to capacity bytes; 0 once the archive is complete. An error when a
  // file cannot be read or is not the size the layout was made with.
  std::expected<size_t, std::string> next(char* into, size_t capacity);

 private:
  enum class Phase { header, data, central, end, done };
  size_t takePending(char* into, size_t capacity);

  std::shared_ptr<const Release> release_;
  std::shared_ptr<const StoredZipLayout> layout_;
  Phase phase_ = Phase::header;
  size_t index_ = 0;
  std::string pending_;
  size_t pendingOffset_ = 0;
  std::unique_ptr<FileReader> reader_;
  uint64_t left_ = 0;
};

}  // namespace atelier::tools
