/*
 * Writes a layout's archive into an anonymous memory file, then seals it. The bytes come from an
 * ArchiveStream in 256 KiB pieces, and the written total is checked against the layout's length
 * before the size and contents are sealed. Stream and length errors are marked unreadable;
 * failures of the system are not.
 */
#include "sealed_archive.h"

#include "archive_stream.h"
#include "core/file_io.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace atelier::tools {

std::expected<std::shared_ptr<const SealedArchive>, SealedArchive::Failure> SealedArchive::make(
    std::shared_ptr<const Release> release, std::shared_ptr<const StoredZipLayout> layout) {
  auto lacking = [](const char* what) {
    // errno is read first, because building the message could change it.
    int error = errno;
    return std::unexpected(Failure{false, what + std::string(std::strerror(error))});
  };
  int fd = ::memfd_create("atelier-archive", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return lacking("no memory file: ");
  // The archive owns the descriptor from here, so each early return closes it.
  std::shared_ptr<const SealedArchive> archive(new SealedArchive(fd, layout->totalSize()));
  ArchiveStream stream(std::move(release), layout);
  std::vector<char> piece(256 * 1024);
  uint64_t written = 0;
  for (;;) {
    auto filled = stream.next(piece.data(), piece.size());
    if (!filled) return std::unexpected(Failure{true, filled.error()});
    if (*filled == 0) break;
    if (auto error = writeAll(fd, {piece.data(), *filled})) {
      return std::unexpected(Failure{false, "cannot hold the archive: " + error.message()});
    }
    written += *filled;
  }
  if (written != archive->size()) return std::unexpected(Failure{true, "the archive is not the length of its layout"});
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    return lacking("cannot seal the archive: ");
  }
  return archive;
}

}  // namespace atelier::tools
