/*
 * Wraps a descriptor of a regular file, recording its size once at creation. It reads with pread
 * at explicit offsets, so the descriptor's own position is never used or moved.
 */
#include "http/upload_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace atelier {

HttpResult<std::shared_ptr<UploadSource>> UploadSource::fromDescriptor(FileDescriptor file) {
  if (!file) return std::unexpected(HttpError{HttpError::Kind::notAFile, "no file"});
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(HttpError{HttpError::Kind::system, std::strerror(errno)});
  if (!S_ISREG(info.st_mode)) return std::unexpected(HttpError{HttpError::Kind::notAFile, "not a regular file"});
  auto size = static_cast<int64_t>(info.st_size);
  return std::shared_ptr<UploadSource>(new UploadSource(std::move(file), size));
}

ssize_t UploadSource::read(int64_t offset, char* buffer, size_t length) const {
  ssize_t got;
  do {
    got = ::pread(file_.get(), buffer, length, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace atelier
