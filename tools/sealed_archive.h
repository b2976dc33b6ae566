#pragma once

#include "core/file_descriptor.h"
#include "release.h"
#include "stored_zip.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace atelier::tools {

// A finished archive held in memory behind a descriptor (a memory file with
// no name, sealed against any change once written), so that any number of
// answers can send it with sendfile: the kernel hands its pages to the
// socket without copying them. Immutable; any thread.
class SealedArchive {
 public:
  struct Failure {
    bool unreadable = false;  // a file of the release, not the memory the archive needed
    std::string reason;
  };
  // Writes the archive of the layout, every file read from the release.
  static std::expected<std::shared_ptr<const SealedArchive>, Failure> make(
      std::shared_ptr<const Release> release, std::shared_ptr<const StoredZipLayout> layout);
  SealedArchive(const SealedArchive&) = delete;
  SealedArchive& operator=(const SealedArchive&) = delete;

  // Read with pread or sendfile and an offset of the caller's own: the
  // descriptor's position is shared by every sender.
  int descriptor() const { return fd_.get(); }
  uint64_t size() const { return size_; }

 private:
  SealedArchive(int fd, uint64_t size) : fd_(fd), size_(size) {}
  FileDescriptor fd_;
  uint64_t size_;
};

}  // namespace atelier::tools
