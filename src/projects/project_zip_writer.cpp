/*
 * Implements zipDirectory by pointing minizip's 64-bit file functions at the descriptor that
 * writeFileAtomicallyWith opens, so every byte lands in its temporary file. ArchiveBuilder adds
 * one entry at a time: the mimetype bytes first, then the folder walked recursively, with each
 * file streamed in fixed-size chunks. A write failure leaves its errno in Sink, and
 * ArchiveBuilder::failure turns it into a message. zipDirectory carries the first failure out
 * through a captured ZipWriteError, because the writer callback can return only an error code.
 */
#include "projects/project_zip_writer.h"

#include "core/atomic_file_writer.h"
#include "core/logging.h"

#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace atelier {
namespace fs = std::filesystem;
namespace {

// Source and function names under which entries left out of the archive are logged.
constexpr const char* kSource = "FileStorage/ProjectManager-osx";
constexpr const char* kFunction = "zipDir(at:to:withMimetype:completion:failure:)";
// Read buffer size for addFile: 1 MiB, so a large file is never held whole in memory.
constexpr size_t kChunk = 1024 * 1024;
// The largest size a 32-bit ZIP size field can hold; files of this size or more get ZIP64 headers.
constexpr uint64_t kZip64Threshold = 0xffffffffULL;
// Version-made-by with Unix as host, as the name says, so readers take the upper half of
// external_fa as Unix mode bits.
constexpr uLong kMadeByUnix = (3 << 8) | 45;

// minizip writes through the temporary file the atomic writer opened.
struct Sink {
  // Not owned here: closeSink leaves the descriptor to the atomic writer.
  int fd;
  // Errno of the last failed write, read back by errorSink and by ArchiveBuilder::failure when
  // minizip reports only a status.
  int lastErrno = 0;
};

// Returns the Sink given as opaque, so every later callback receives it as the stream; the file
// name and mode are ignored.
voidpf openSink(voidpf opaque, const void*, int) { return opaque; }
// Creating an archive never needs to read, so this always answers zero bytes.
uLong readSink(voidpf, voidpf, void*, uLong) { return 0; }
uLong writeSink(voidpf, voidpf stream, const void* buffer, uLong size) {
  auto* sink = static_cast<Sink*>(stream);
  const char* bytes = static_cast<const char*>(buffer);
  uLong written = 0;
  while (written < size) {
    ssize_t n = ::write(sink->fd, bytes + written, size - written);
    // An interrupted write is retried without counting it as a failure.
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write would loop forever, so it is recorded as ENOSPC. The short count returned
    // tells minizip that the write failed.
    if (n <= 0) {
      sink->lastErrno = n < 0 ? errno : ENOSPC;
      break;
    }
    written += static_cast<uLong>(n);
  }
  return written;
}
ZPOS64_T tellSink(voidpf, voidpf stream) {
  off_t position = ::lseek(static_cast<Sink*>(stream)->fd, 0, SEEK_CUR);
  // minizip reads an all-ones position as a failed tell.
  return position < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(position);
}
long seekSink(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  // minizip's origin constants are mapped to lseek's; any other value is taken as SEEK_SET.
  int whence = origin == ZLIB_FILEFUNC_SEEK_CUR ? SEEK_CUR : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END : SEEK_SET;
  // Answers 0 or -1, as minizip expects, rather than the new offset.
  return ::lseek(static_cast<Sink*>(stream)->fd, static_cast<off_t>(offset), whence) < 0 ? -1 : 0;
}
int closeSink(voidpf, voidpf) { return 0; }
int errorSink(voidpf, voidpf stream) { return static_cast<Sink*>(stream)->lastErrno; }

zip_fileinfo entryInfo(time_t modified, mode_t mode) {
  zip_fileinfo info{};
  struct tm local {};
  // ZIP's DOS dates cannot go below 1980 (tm_year 80), so a failed conversion or an earlier time
  // becomes 1 January 1980 at midnight.
  if (!::localtime_r(&modified, &local) || local.tm_year < 80) {
    local = {};
    local.tm_year = 80;
    local.tm_mday = 1;
  }
  info.tmz_date = {static_cast<uInt>(local.tm_sec), static_cast<uInt>(local.tm_min), static_cast<uInt>(local.tm_hour),
                   static_cast<uInt>(local.tm_mday), static_cast<uInt>(local.tm_mon),
                   static_cast<uInt>(local.tm_year + 1900)};
  // Puts the mode in the high 16 bits: for example, a 0644 regular file gives 0x81A4 << 16.
  info.external_fa = static_cast<uLong>(mode) << 16;
  return info;
}

// Writes entries into one open zipFile. Each entry is a complete open, write and close sequence,
// so entries never interleave.
class ArchiveBuilder {
 public:
  ArchiveBuilder(zipFile zip, Sink& sink) : zip_(zip), sink_(sink) {}

  std::expected<void, ZipWriteError> addBytes(const std::string& name, std::string_view bytes, bool deflate) {
    // Generated entries take the current time and a plain 0644 file mode.
    auto info = entryInfo(::time(nullptr), S_IFREG | 0644);
    if (!open(name, info, deflate, false)) return failure("Cannot add " + name);
    // With empty bytes nothing is written, and the entry is closed with zero length.
    if (!bytes.empty() && zipWriteInFileInZip(zip_, bytes.data(), static_cast<unsigned>(bytes.size())) != ZIP_OK) {
      return failure("Cannot write " + name);
    }
    if (zipCloseFileInZip(zip_) != ZIP_OK) return failure("Cannot write " + name);
    return {};
  }

  std::expected<void, ZipWriteError> addFile(const std::string& name, const fs::path& file) {
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link, in line with
    // addFolder leaving links out.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failure("Cannot read " + name, errno);
    // Closes the descriptor on every return below.
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* open) { ::close(*open); });
    struct stat status {};
    if (::fstat(fd, &status) != 0) return failure("Cannot read " + name, errno);
    auto info = entryInfo(status.st_mtime, status.st_mode);
    // Every file is stored uncompressed. ZIP64 is chosen from the size fstat reports.
    if (!open(name, info, false, static_cast<uint64_t>(status.st_size) >= kZip64Threshold)) {
      return failure("Cannot add " + name);
    }
    // A single buffer is reused for every file.
    buffer_.resize(kChunk);
    while (true) {
      ssize_t n = ::read(fd, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failure("Cannot read " + name, errno);
      if (n == 0) break;
      if (zipWriteInFileInZip(zip_, buffer_.data(), static_cast<unsigned>(n)) != ZIP_OK) {
        return failure("Cannot write " + name);
      }
    }
    if (zipCloseFileInZip(zip_) != ZIP_OK) return failure("Cannot write " + name);
    return {};
  }

  // Depth first, in the order the file system lists the entries.
  std::expected<void, ZipWriteError> addFolder(const fs::path& folder, const std::string& prefix) {
    std::error_code error;
    fs::directory_iterator it(folder, error), end;
    if (error) return failure("Cannot list " + (prefix.empty() ? std::string(".") : prefix), error.value());
    // An empty folder would otherwise leave no entry, so it gets an empty ".DS_Store" inside. The
    // top folder (empty prefix) never gets one.
    if (it == end && !prefix.empty()) return addBytes(prefix + ".DS_Store", "", true);
    for (; it != end; it.increment(error)) {
      // For example, a.png in the folder "pictures" becomes "pictures/a.png".
      const auto name = prefix + it->path().filename().string();
      // symlink_status does not follow links, so a link lands in the final branch and is logged,
      // not followed.
      auto type = it->symlink_status(error).type();
      if (error) return failure("Cannot read " + name, error.value());
      if (type == fs::file_type::directory) {
        if (auto added = addFolder(it->path(), name + "/"); !added) return added;
      } else if (type == fs::file_type::regular) {
        if (auto added = addFile(name, it->path()); !added) return added;
      } else {
        logWarning(kSource, kFunction, "Left out of the archive (not a file or folder): " + name);
      }
    }
    // increment reports a failure through error and ends the loop at end, so it is checked once
    // here.
    if (error) return failure("Cannot list " + prefix, error.value());
    return {};
  }

 private:
  bool open(const std::string& name, const zip_fileinfo& info, bool deflate, bool zip64) {
    // Stored entries use method 0; deflated ones use raw deflate (negative window bits) at the
    // default level. No extra fields, comment or password are written.
    return zipOpenNewFileInZip4_64(zip_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   deflate ? Z_DEFLATED : 0, deflate ? Z_DEFAULT_COMPRESSION : 0, 0, -MAX_WBITS,
                                   DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix, 0,
                                   zip64 ? 1 : 0) == ZIP_OK;
  }

  std::unexpected<ZipWriteError> failure(const std::string& what, int error = 0) {
    // When the caller gives no errno, the sink's last write errno supplies the cause.
    if (error == 0) error = sink_.lastErrno;
    return std::unexpected(
        ZipWriteError{ZipWriteError::Kind::writing, error != 0 ? what + ": " + std::strerror(error) : what});
  }

  zipFile zip_;
  Sink& sink_;
  std::vector<char> buffer_;
};

}  // namespace

std::expected<void, ZipWriteError> zipDirectory(const fs::path& folder, const fs::path& destination,
                                                std::string_view mimeType) {
  // Filled inside the callback, because writeFileAtomicallyWith carries only an error_code out.
  ZipWriteError failure;
  auto written = writeFileAtomicallyWith(destination, [&](int fd) -> std::error_code {
    Sink sink{fd};
    zlib_filefunc64_def functions{openSink, readSink, writeSink, tellSink, seekSink, closeSink, errorSink, &sink};
    // The empty name reaches openSink, which ignores it.
    zipFile zip = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &functions);
    if (!zip) {
      failure.description = "Cannot start the archive";
      return std::make_error_code(std::errc::io_error);
    }
    ArchiveBuilder builder(zip, sink);
    // "mimetype" is the first entry and is stored uncompressed. The folder is added only if that
    // succeeds.
    auto added = builder.addBytes("mimetype", mimeType, false);
    if (added) added = builder.addFolder(folder, "");
    if (!added) {
      // The archive is still closed so minizip releases it. Its result is ignored, because the
      // failure is already chosen.
      zipClose(zip, nullptr);
      failure = added.error();
      return std::make_error_code(std::errc::io_error);
    }
    if (zipClose(zip, nullptr) != ZIP_OK) {
      failure = {ZipWriteError::Kind::closing, "Failed to close archive"};
      return std::make_error_code(std::errc::io_error);
    }
    return {};
  });
  if (written) return {};
  // The archive was complete but could not be flushed or put in place.
  if (failure.description.empty()) failure = {ZipWriteError::Kind::closing, written.error().message()};
  return std::unexpected(failure);
}

}  // namespace atelier
