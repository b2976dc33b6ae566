#pragma once

#include "core/file_descriptor.h"
#include "http/http_error.h"

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace atelier {

// A local regular file sent as a request body, read piece by piece as it
// goes out (never whole into memory). Reads use offsets, so a request that
// is sent again after a redirect starts from the beginning. Any thread.
class UploadSource {
 public:
  // Takes the descriptor over; refuses anything but a regular file.
  static HttpResult<std::shared_ptr<UploadSource>> fromDescriptor(FileDescriptor file);
  UploadSource(const UploadSource&) = delete;
  UploadSource& operator=(const UploadSource&) = delete;

  int64_t size() const { return size_; }
  // Up to length bytes at offset (0 at the end), or -1 when the read fails.
  ssize_t read(int64_t offset, char* buffer, size_t length) const;

 private:
  UploadSource(FileDescriptor file, int64_t size) : file_(std::move(file)), size_(size) {}
  FileDescriptor file_;
  int64_t size_;
};

}  // namespace atelier
