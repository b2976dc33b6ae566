#include "core/atomic_file_writer.h"

#include "core/file_descriptor.h"
#include "core/file_io.h"
#include "core/logging.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <utility>

namespace atelier {
namespace fs = std::filesystem;
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

using Descriptor = FileDescriptor;

// Temporary files last changed before this belong to writes whose process
// has ended. Taken when the program loads, on the coarse clock file times
// come from, less a margin so no write of this process ever looks older.
const timespec kStaleBefore = [] {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  now.tv_sec -= 2;
  return now;
}();

bool isStale(const struct stat& info) {
  const auto& changed = info.st_mtim;
  return changed.tv_sec < kStaleBefore.tv_sec ||
         (changed.tv_sec == kStaleBefore.tv_sec && changed.tv_nsec < kStaleBefore.tv_nsec);
}

// Deep enough for any folder the application writes into; bounds the descriptors held.
constexpr int kMaxSweepDepth = 16;

// Takes over `directory`.
size_t removeStaleIn(int directory, int depthLeft) {
  DIR* listing = ::fdopendir(directory);
  if (!listing) {
    ::close(directory);
    return 0;
  }
  size_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (isAtomicWriteTemporary(name)) {
      struct stat info {};
      if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
          isStale(info) && ::unlinkat(::dirfd(listing), entry->d_name, 0) == 0) {
        ++removed;
      }
    } else if (depthLeft > 0 && (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)) {
      int child = ::openat(::dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) removed += removeStaleIn(child, depthLeft - 1);
    }
  }
  ::closedir(listing);
  return removed;
}

// Takes over `directory`, the folder's descriptor.
size_t sweep(int directory, const fs::path& folder, int depth) {
  size_t removed = removeStaleIn(directory, depth);
  if (removed > 0) {
    logInfo("Core/AtomicFileWriter", "removeStaleAtomicWriteTemporaries(in:)",
            "Removed temporary files of unfinished writes: " + std::to_string(removed) + " in " + folder.string());
  }
  return removed;
}

// The first write of the process into a folder clears what killed writes left there.
void sweepOnce(int directory, const fs::path& folder) {
  struct stat info {};
  if (::fstat(directory, &info) != 0) return;
  // Never destroyed: pool tasks may still write while the process exits.
  static auto* mutex = new std::mutex;
  static auto* swept = new std::set<std::pair<dev_t, ino_t>>;
  {
    std::lock_guard lock(*mutex);
    if (!swept->emplace(info.st_dev, info.st_ino).second) return;
  }
  int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing >= 0) sweep(listing, folder, 0);
}

std::string temporaryName() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string name(kAtomicWriteTemporaryPrefix);
  for (int i = 0; i < 12; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

// Renames within or across folders; without replacing, an existing target stays and fails.
std::error_code renameAt(int fromDirectory, const char* from, int toDirectory, const char* to, bool replace) {
  if (replace) return ::renameat(fromDirectory, from, toDirectory, to) == 0 ? std::error_code() : lastError();
  if (::renameat2(fromDirectory, from, toDirectory, to, RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return lastError();
  // File systems without RENAME_NOREPLACE: a hard link refuses an existing name too.
  if (::linkat(fromDirectory, from, toDirectory, to, 0) != 0) return lastError();
  ::unlinkat(fromDirectory, from, 0);
  return {};
}

// Flushes and closes the temporary file, renames it to the target, then
// flushes the target's folder (AT_FDCWD: nothing to flush).
std::expected<void, std::error_code> commitAt(Descriptor file, int fromFolder, const char* temporary, int toFolder,
                                              const char* target, AtomicWriteOptions options) {
  std::error_code error;
  if (::fsync(file.get()) != 0) error = lastError();
  if (!file.close() && !error) error = lastError();
  if (!error) error = renameAt(fromFolder, temporary, toFolder, target, options.replaceExisting);
  if (error) return std::unexpected(error);
  // The rename itself reaches the disk with the folder.
  if (options.syncFolder && toFolder != AT_FDCWD) ::fsync(toFolder);
  return {};
}

std::expected<void, std::error_code> writeThrough(const fs::path& target, AtomicWriteOptions options,
                                                  const std::function<std::error_code(int fd)>& fill) {
  auto name = target.filename().string();
  if (name.empty() || name == "." || name == "..") return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto parent = target.parent_path();
  Descriptor directory(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) return std::unexpected(lastError());
  sweepOnce(directory.get(), parent.empty() ? fs::path(".") : parent);

  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = temporaryName();
    fd = ::openat(directory.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(lastError());
  Descriptor file(fd);

  std::expected<void, std::error_code> written;
  if (auto error = fill(file.get())) {
    written = std::unexpected(error);
  } else {
    written = commitAt(std::move(file), directory.get(), temporary.c_str(), directory.get(), name.c_str(), options);
  }
  if (!written) ::unlinkat(directory.get(), temporary.c_str(), 0);
  return written;
}

}  // namespace

bool isAtomicWriteTemporary(std::string_view fileName) { return fileName.starts_with(kAtomicWriteTemporaryPrefix); }

size_t removeStaleAtomicWriteTemporaries(const fs::path& folder, bool recursive) {
  int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return directory < 0 ? 0 : sweep(directory, folder, recursive ? kMaxSweepDepth : 0);
}

std::expected<void, std::error_code> writeFileAtomically(const fs::path& target, std::string_view bytes,
                                                         AtomicWriteOptions options) {
  return writeThrough(target, options, [bytes](int fd) { return writeAll(fd, bytes); });
}

std::expected<void, std::error_code> copyFileAtomically(const fs::path& source, const fs::path& target,
                                                        AtomicWriteOptions options) {
  Descriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.get() < 0) return std::unexpected(lastError());
  return writeThrough(target, options, [&input](int fd) {
    std::array<char, 256 * 1024> buffer;
    while (true) {
      ssize_t n = ::read(input.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return lastError();
      if (n == 0) return std::error_code();
      if (auto error = writeAll(fd, std::string_view(buffer.data(), static_cast<size_t>(n)))) return error;
    }
  });
}

std::expected<void, std::error_code> writeFileAtomicallyWith(const fs::path& target,
                                                             const std::function<std::error_code(int fd)>& fill,
                                                             AtomicWriteOptions options) {
  return writeThrough(target, options, fill);
}

std::expected<void, std::error_code> commitTemporaryFile(Descriptor file, const fs::path& temporary,
                                                        const fs::path& target, AtomicWriteOptions options) {
  auto parent = target.parent_path();
  Descriptor folder(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be opened (no read permission) still takes the
  // rename; only its flush is lost.
  if (!folder) return commitAt(std::move(file), AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), options);
  return commitAt(std::move(file), AT_FDCWD, temporary.c_str(), folder.get(), target.filename().c_str(), options);
}

std::expected<void, std::error_code> renameWithoutReplacing(const fs::path& from, const fs::path& to) {
  if (auto error = renameAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), false)) return std::unexpected(error);
  return {};
}

}  // namespace atelier
