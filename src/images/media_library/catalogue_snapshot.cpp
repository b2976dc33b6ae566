/*
 * Makes a readable copy of a photo manager's SQLite catalogue, or points at the live file when it
 * uses a write-ahead log. takeSnapshot reads the live header through a plain descriptor and
 * refuses while a rollback journal has content. It then copies the whole file with sendfile into a
 * temporary file in a private directory. It reads the header and journal again, and keeps the copy
 * only if the change counter is the same in the live file and in the copy and no journal appeared.
 * The kept copy then replaces the previous snapshot.
 */
#include "images/media_library/catalogue_snapshot.h"

#include "core/app_paths.h"
#include "core/file_descriptor.h"
#include "core/logging.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>

namespace fs = std::filesystem;

namespace atelier {
namespace {

constexpr const char* kSource = "Image Library/Sources/MediaLibrary/CatalogueSnapshot";
// The SQLite file header is the first 100 bytes; under the SQLite file format, offset 24 holds the
// big-endian file change counter and offset 18 the write version, where 2 marks a write-ahead-log
// database.
constexpr size_t kHeaderSize = 100;
constexpr size_t kCounterOffset = 24;
constexpr size_t kWriteVersionOffset = 18;

using Descriptor = FileDescriptor;

using Header = std::array<unsigned char, kHeaderSize>;

// Answers nothing on a short read, such as a file under 100 bytes, or when the first 16 bytes are
// not the SQLite magic string with its terminating NUL.
std::optional<Header> readHeader(int fd) {
  Header header{};
  if (::pread(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) return std::nullopt;
  if (std::memcmp(header.data(), "SQLite format 3", 16) != 0) return std::nullopt;
  return header;
}

// Big-endian: the bytes 00 00 01 2C at offset 24 give 300.
uint32_t changeCounter(const Header& header) {
  const auto* p = header.data() + kCounterOffset;
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Copies from offset 0 up to the size seen at the start, and sendfile advances the offset. A zero
// send before that size (the file shrank) or any error other than EINTR answers false.
bool copyAll(int from, int to) {
  off_t offset = 0;
  struct stat facts {};
  if (::fstat(from, &facts) != 0) return false;
  while (offset < facts.st_size) {
    auto sent = ::sendfile(to, from, &offset, static_cast<size_t>(facts.st_size - offset));
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
  }
  return true;
}

}  // namespace

// A journal that cannot be opened counts as active, except when it does not exist. Only its first
// 28 bytes are read: any nonzero byte among them counts as content, and an empty or all-zero start
// counts as idle.
bool hasActiveJournal(const fs::path& live) {
  Descriptor journal(::open((live.string() + "-journal").c_str(), O_RDONLY | O_CLOEXEC));
  if (journal.get() < 0) return errno != ENOENT;  // cannot tell: assume a writer
  std::array<unsigned char, 28> start{};
  auto got = ::pread(journal.get(), start.data(), start.size(), 0);
  if (got <= 0) return false;
  for (ssize_t i = 0; i < got; ++i) {
    if (start[static_cast<size_t>(i)] != 0) return true;
  }
  return false;
}

std::expected<CatalogueSnapshot, SnapshotError> takeSnapshot(const fs::path& live, const fs::path& directory,
                                                             const std::string& name) {
  // A plain descriptor takes no lock; no SQLite connection of ours ever
  // opens the live file in rollback mode.
  Descriptor source(::open(live.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) {
    logError(kSource, "takeSnapshot(of:)", "Cannot open catalogue " + live.string() + ": " + std::strerror(errno));
    return std::unexpected(SnapshotError::unreadable);
  }
  auto before = readHeader(source.get());
  if (!before) {
    logError(kSource, "takeSnapshot(of:)", "Not an SQLite catalogue: " + live.string());
    return std::unexpected(SnapshotError::unreadable);
  }
  // A write-ahead-log file is read in place, so it needs no copy and no journal check.
  if ((*before)[kWriteVersionOffset] == 2) return CatalogueSnapshot{live, true};
  // Checked before copying, so no copy is made while a write is under way.
  if (hasActiveJournal(live)) return std::unexpected(SnapshotError::busy);

  std::string error;
  if (!AppPaths::ensurePrivateDirectory(directory, error)) {
    logError(kSource, "takeSnapshot(of:)", "Cannot create " + directory.string() + ": " + error);
    return std::unexpected(SnapshotError::unreadable);
  }
  // The copy is made under a unique temporary name beside the target and renamed into place only
  // after it checks out.
  auto target = directory / (name + ".db");
  std::string pattern = (directory / (name + ".XXXXXX")).string();
  Descriptor copy(::mkostemp(pattern.data(), O_CLOEXEC));
  if (copy.get() < 0) {
    logError(kSource, "takeSnapshot(of:)", "Cannot create a snapshot in " + directory.string());
    return std::unexpected(SnapshotError::unreadable);
  }
  ::fchmod(copy.get(), 0600);
  // The header is read again after the copy. A changed counter or a journal that appeared means a
  // write ran during the copy, and the copy may mix old and new pages.
  bool copied = copyAll(source.get(), copy.get());
  auto after = readHeader(source.get());
  bool steady = copied && after && changeCounter(*after) == changeCounter(*before) && !hasActiveJournal(live);
  // The copy's own header must tell the same state as the live file did.
  auto copiedHeader = steady ? readHeader(copy.get()) : std::nullopt;
  // The old snapshot goes first: renaming over it would make the file
  // system write the new one out at once, and it is only a cache.
  if (steady) ::unlink(target.c_str());
  // Any failure removes the temporary file. A copy that failed outright is unreadable; one that
  // was unsteady or could not be renamed is reported busy, so the caller tries again.
  if (!steady || !copiedHeader || changeCounter(*copiedHeader) != changeCounter(*before) ||
      ::rename(pattern.c_str(), target.c_str()) != 0) {
    ::unlink(pattern.c_str());
    if (!copied) {
      logError(kSource, "takeSnapshot(of:)", "Cannot copy catalogue " + live.string() + ": " + std::strerror(errno));
      return std::unexpected(SnapshotError::unreadable);
    }
    return std::unexpected(SnapshotError::busy);
  }
  return CatalogueSnapshot{target, false};
}

}  // namespace atelier
