#include "transfer/temporary_download.h"

#include "core/atomic_file_writer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace atelier {
namespace fs = std::filesystem;
namespace {

// Write-back is started per window; the window two before the newest is
// waited for, which is normally written by then.
constexpr int64_t kWriteBehindWindow = int64_t{8} << 20;
constexpr int64_t kWindowsInFlight = 2;

std::string lastErrorText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::expected<std::shared_ptr<TemporaryDownload>, std::string> TemporaryDownload::create(const fs::path& folder) {
  std::string name = (folder / "download-XXXXXX").string();
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(lastErrorText(("Cannot create a file in " + folder.string()).c_str()));
  return std::shared_ptr<TemporaryDownload>(new TemporaryDownload(FileDescriptor(fd), name));
}

TemporaryDownload::~TemporaryDownload() { discard(); }

void TemporaryDownload::discard() {
  if (!gone_) ::unlink(path_.c_str());
  gone_ = true;
}

bool TemporaryDownload::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(file_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
    written_ += n;
  }
  while (writeBehindWorks_ && written_ - handedToDisk_ >= kWriteBehindWindow) {
    if (!writeBehind()) return false;
  }
  return true;
}

bool TemporaryDownload::writeBehind() {
  int64_t start = handedToDisk_;
  handedToDisk_ += kWriteBehindWindow;
  if (::sync_file_range(file_.get(), start, kWriteBehindWindow, SYNC_FILE_RANGE_WRITE) != 0) {
    // Not offered here (ENOSYS, or a file system without it): the final
    // flush does all the work, as without write-behind.
    if (errno == EIO || errno == ENOSPC) return false;
    writeBehindWorks_ = false;
    return true;
  }
  int64_t older = start - kWindowsInFlight * kWriteBehindWindow;
  if (older < 0) return true;
  // A failure seen here is not reported again by fsync, so it ends the download.
  int flags = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  return ::sync_file_range(file_.get(), older, kWriteBehindWindow, flags) == 0 || (errno != EIO && errno != ENOSPC);
}

std::expected<void, std::string> TemporaryDownload::moveTo(const fs::path& destination) {
  auto placed = place(destination);
  discard();
  return placed;
}

std::expected<void, std::string> TemporaryDownload::place(const fs::path& destination) {
  std::error_code ec;
  auto folder = destination.parent_path();
  if (!folder.empty()) fs::create_directories(folder, ec);
  if (ec) return std::unexpected("Cannot create " + folder.string() + ": " + ec.message());
  // rename() would put a file over an empty folder's name only as an error;
  // a folder at the destination is never replaced by a file.
  if (fs::is_directory(fs::symlink_status(destination, ec))) {
    return std::unexpected(destination.string() + " is a folder");
  }
  auto committed = commitTemporaryFile(std::move(file_), path_, destination);
  if (committed) {
    gone_ = true;
    return {};
  }
  if (committed.error() != std::errc::cross_device_link) {
    return std::unexpected("Cannot write the download to " + destination.string() + ": " + committed.error().message());
  }
  // Another file system: copied beside the destination, then renamed over it.
  if (auto copied = copyFileAtomically(path_, destination); !copied) {
    return std::unexpected("Cannot copy the download to " + destination.string() + ": " + copied.error().message());
  }
  return {};
}

}  // namespace atelier
