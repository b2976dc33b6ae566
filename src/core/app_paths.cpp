/*
 * Works out the application's per-user directories from the XDG variables and HOME, creating some
 * of them on request. The temporary directory is made private, cached under a mutex, emptied of
 * leftovers unless another instance holds its lock file, and then locked shared by this process
 * until resetForTesting closes the descriptor. Application-support folders are created with their
 * parents, and failures are logged.
 */
#include "core/app_paths.h"

#include "core/app_info.h"
#include "core/fatal.h"
#include "core/logging.h"
#include "core/resources.h"

#include <glib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace atelier {
namespace fs = std::filesystem;
namespace {

fs::path homeDirectory() {
  // An empty HOME counts as unset, so dataHome() then gives /tmp/.local/share.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  return "/tmp";
}

fs::path xdgDirectory(const char* variable, const char* fallbackBelowHome) {
  // Relative values are invalid by the XDG rules and are ignored.
  if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
  return homeDirectory() / fallbackBelowHome;
}

constexpr const char* kSource = "General/AppPaths";
constexpr const char* kLockName = ".lock";

// The mutex guards both the cached path and the lock descriptor.
std::mutex temporaryMutex;
std::optional<fs::path> temporaryCache;
int temporaryLock = -1;  // held shared for the life of the process

// The folder holds only work in progress: whatever a previous run left there
// (killed imports, half-written downloads) goes, unless another instance is
// running and still working in it. Every instance holds the lock file shared;
// only a process that can take it exclusively empties the folder.
void claimAndEmpty(const fs::path& directory) {
  // O_NOFOLLOW makes a symbolic link named .lock fail to open instead of locking some other file.
  int lock = ::open((directory / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Without a lock the folder is neither emptied nor locked, and temporaryLock stays -1.
  if (lock < 0) {
    logError(kSource, "temporaryDirectory()", std::string("Cannot lock the temporary folder: ") + std::strerror(errno));
    return;
  }
  // Kept open on purpose: closing the descriptor would drop the flock.
  temporaryLock = lock;
  // Succeeds only when no other process holds the lock shared; otherwise this instance joins the
  // others with a shared lock and leaves the contents alone.
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    logInfo(kSource, "temporaryDirectory()", "Another instance works in the temporary folder: it is kept");
    ::flock(lock, LOCK_SH);
    return;
  }
  size_t removed = 0;
  std::error_code ec;
  // A listing error ends the loop; entries already removed stay counted.
  for (fs::directory_iterator entries(directory, ec), end; !ec && entries != end; entries.increment(ec)) {
    // The lock file stays, because removing it would let a later instance lock a new file and
    // empty the folder under us.
    if (entries->path().filename() == kLockName) continue;
    std::error_code removeError;
    // Links are removed, never followed.
    fs::remove_all(entries->path(), removeError);
    if (removeError) {
      logError(kSource, "temporaryDirectory()", "Cannot remove " + entries->path().string() + ": " + removeError.message());
    } else {
      ++removed;
    }
  }
  // The exclusive lock is then turned into a shared one, so a later instance fails its exclusive
  // attempt and keeps the folder.
  if (removed > 0) logInfo(kSource, "temporaryDirectory()", "Removed leftovers from the temporary folder: " + std::to_string(removed));
  ::flock(lock, LOCK_SH);
}

}  // namespace

fs::path AppPaths::dataHome() { return xdgDirectory("XDG_DATA_HOME", ".local/share"); }
fs::path AppPaths::configHome() { return xdgDirectory("XDG_CONFIG_HOME", ".config"); }
fs::path AppPaths::cacheHome() { return xdgDirectory("XDG_CACHE_HOME", ".cache"); }
fs::path AppPaths::stateHome() { return xdgDirectory("XDG_STATE_HOME", ".local/state"); }

fs::path AppPaths::configDirectory() { return configHome() / AppInfo::bundleIdentifier(); }
fs::path AppPaths::dataDirectory() { return dataHome() / AppInfo::bundleIdentifier(); }
std::optional<fs::path> AppPaths::picturesDirectory() {
  if (const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES); pictures && *pictures) {
    return fs::path(pictures);
  }
  auto fallback = homeDirectory() / "Pictures";
  std::error_code ec;
  // is_directory follows links, and an error counts as false, giving no folder.
  if (fs::is_directory(fallback, ec)) return fallback;
  return std::nullopt;
}

std::optional<fs::path> AppPaths::projectsDirectory() {
  auto pictures = picturesDirectory();
  if (!pictures) return std::nullopt;
  // Without a bundle name, "" is appended and the result is the pictures folder itself with a
  // trailing separator.
  return *pictures / Resources::infoString("CFBundleName").value_or("");
}

fs::path AppPaths::logDirectory() { return stateHome() / AppInfo::bundleIdentifier() / "logs"; }

fs::path AppPaths::cacheDirectory() {
  auto directory = cacheHome() / AppInfo::bundleIdentifier();
  std::error_code ec;
  // Creation errors are ignored; the path is returned either way.
  fs::create_directories(directory, ec);
  return directory;
}

fs::path AppPaths::renditionsDirectory() {
  auto directory = cacheDirectory() / "imagesv2";
  std::error_code ec;
  fs::create_directories(directory, ec);
  return directory;
}

bool AppPaths::ensurePrivateDirectory(const fs::path& directory, std::string& error) {
  std::error_code ec;
  // Errors here are ignored; the mkdir below reports a missing parent.
  fs::create_directories(directory.parent_path(), ec);
  // An existing entry is accepted here, and the checks below decide whether it may be used.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    error = std::strerror(errno);
    return false;
  }
  struct stat info {};
  // lstat does not follow links, so a symbolic link to a directory fails the S_ISDIR test.
  if (::lstat(directory.c_str(), &info) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = "not a directory (or a symbolic link)";
    return false;
  }
  if (info.st_uid != ::geteuid()) {
    error = "owned by another user";
    return false;
  }
  // Only the permission bits are compared: a 0755 folder is changed to 0700.
  if ((info.st_mode & 0777) != 0700 && ::chmod(directory.c_str(), 0700) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

fs::path AppPaths::temporaryDirectory() {
  std::lock_guard lock(temporaryMutex);
  // Later calls return the cached path without checking or emptying again.
  if (temporaryCache) return *temporaryCache;
  auto directory = cacheHome() / AppInfo::bundleIdentifier() / "tmp";
  std::string error;
  if (!ensurePrivateDirectory(directory, error)) {
    fatalError("Cannot create the private temporary directory " + directory.string() + ": " + error);
  }
  // Runs under the mutex, so only one thread of the process ever empties the folder.
  claimAndEmpty(directory);
  temporaryCache = directory;
  return directory;
}

void AppPaths::resetForTesting() {
  std::lock_guard lock(temporaryMutex);
  temporaryCache.reset();
  // Closing releases the flock, so the next temporaryDirectory() may empty the folder again.
  if (temporaryLock >= 0) ::close(temporaryLock);
  temporaryLock = -1;
}

std::optional<fs::path> urlForDirectoryInApplicationSupport(const std::optional<std::string>& relativePath,
                                                            bool /*allowBackup*/) {
  auto directory = AppPaths::dataDirectory();
  // std::filesystem joining means an absolute relativePath replaces the data directory entirely.
  if (relativePath) directory /= *relativePath;
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec) {
    logError("Extensions/FileManager+ApplicationSupport", "urlForDirectoryInApplicationSupport(_:allowBackup:)",
             "failed to create directory in application support: " + ec.message());
    return std::nullopt;
  }
  return directory;
}

}  // namespace atelier
