#include "http/upload_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace atelier {

std::expected<std::shared_ptr<UploadSource>, std::string> UploadSource::fromDescriptor(int fd) {
  if (fd < 0) return std::unexpected(std::string("no file"));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    std::string reason = std::strerror(errno);
    ::close(fd);
    return std::unexpected(reason);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  return std::shared_ptr<UploadSource>(new UploadSource(fd, static_cast<int64_t>(info.st_size)));
}

UploadSource::~UploadSource() { ::close(fd_); }

ssize_t UploadSource::read(int64_t offset, char* buffer, size_t length) const {
  ssize_t got;
  do {
    got = ::pread(fd_, buffer, length, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace atelier
