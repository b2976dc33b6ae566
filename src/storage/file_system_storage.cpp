/*
 * Maps storage-relative paths onto a directory tree and reads and writes files there. Every path
 * passes the same gates before use: parent references and NUL characters are refused, the text is
 * appended under baseURL_, and the result must lie inside root_, with symbolic links followed as
 * far as the path exists. Lookups answer nothing or an empty list when a gate fails. Writes go
 * through preparedURL, which also checks the protection level and makes the parent directories,
 * and then write atomically. Serving a file opens it again through root_ rather than by its
 * absolute path.
 */
#include "storage/file_system_storage.h"

#include "core/app_paths.h"
#include "core/atomic_file_writer.h"
#include "core/confined_open.h"
#include "core/fatal.h"
#include "core/logging.h"
#include "http/http_response.h"

#include <fcntl.h>

namespace atelier {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSource = "FileStorage/FileSystemStorage";

const char* levelName(bool isProtected) { return isProtected ? "protected" : "unprotected"; }

fs::path storageDirectory(const std::string& name, bool isProtected) {
  // A protected storage named "cache" lives in "File Storage/.cache", and an unprotected one in
  // "File Storage/cache".
  auto directory = urlForDirectoryInApplicationSupport("File Storage/" + std::string(isProtected ? "." : "") + name,
                                                       false);
  // A storage is never built without its directory: the failure goes to fatalError.
  if (!directory) fatalError("The file storage directory cannot be created: " + name);
  return *directory;
}

// A NUL ends the text the kernel sees: "a\0b.txt" would name "a".
bool hasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

fs::path createdDirectory(fs::path directory) {
  std::error_code ec;
  // The path is returned whether or not creation succeeded.
  fs::create_directories(directory, ec);
  return directory;
}

}  // namespace

bool namesRootFolder(const std::string& relative) {
  // relative_path drops a leading "/" and lexically_normal folds "." and "..". So "/" becomes
  // empty and "a/.." becomes ".", and both count as the root.
  auto normal = fs::path(relative).relative_path().lexically_normal();
  return normal.empty() || normal == ".";
}

FileSystemStorage::FileSystemStorage(const std::string& name, bool isProtected)
    : FileSystemStorage(AtDirectory{storageDirectory(name, isProtected)}, isProtected) {}

FileSystemStorage::FileSystemStorage(AtDirectory directory, bool isProtected)
    : isProtected_(isProtected), baseURL_(createdDirectory(std::move(directory.baseURL))), root_(baseURL_) {}

bool FileSystemStorage::staysInside(const fs::path& resolved) const {
  // Symbolic links are followed as far as the path exists: a planted link
  // must not lead a lookup, a listing or a write out of the storage.
  std::error_code ec;
  // An error while resolving counts as outside, so a path that cannot be checked is refused.
  auto canonical = fs::weakly_canonical(resolved, ec);
  return !ec && isInside(canonical, root_.root());
}

fs::path FileSystemStorage::resolvedURL(const std::string& path) const {
  // A leading "/" is appended like any other text, never taken as absolute.
  return baseURL_ / fs::path(path).relative_path();
}

std::optional<fs::path> FileSystemStorage::url(const std::string& path) const {
  if (hasParentReference(path) || hasNul(path)) return std::nullopt;  // nothing outside the root
  auto resolved = resolvedURL(path);
  std::error_code ec;
  // symlink_status does not follow a final link, so a link counts as present here, and staysInside
  // then decides where it leads.
  if (!fs::exists(fs::symlink_status(resolved, ec)) || !staysInside(resolved)) return std::nullopt;
  return resolved;
}

bool FileSystemStorage::fileExists(const std::string& path) const {
  auto resolved = url(path);
  std::error_code ec;
  // Anything url finds that is_directory does not report as a directory counts as a file. That
  // includes special files and entries whose status cannot be read.
  return resolved && !fs::is_directory(*resolved, ec);
}

bool FileSystemStorage::directoryExists(const std::string& path) const {
  auto resolved = url(path);
  std::error_code ec;
  return resolved && fs::is_directory(*resolved, ec);
}

std::vector<std::string> FileSystemStorage::directoryNames(const std::string& path) const {
  return enumerator(path, Mode::directories);
}

std::vector<std::string> FileSystemStorage::fileNames(const std::string& path) const {
  return enumerator(path, Mode::files);
}

std::vector<std::string> FileSystemStorage::enumerator(const std::string& path, Mode mode) const {
  std::vector<std::string> names;
  if (hasParentReference(path) || hasNul(path)) return names;
  auto directory = resolvedURL(path);
  std::error_code ec;
  fs::directory_iterator entries;
  if (staysInside(directory)) {
    entries = fs::directory_iterator(directory, ec);
  } else {
    // A path that leads outside is logged and answered like an unreadable directory: an empty
    // list.
    ec = std::make_error_code(std::errc::permission_denied);
  }
  if (ec) {
    logError(kSource, "enumerator(at:mode:)",
             "problems creating directory enumerator with \n url " + directory.string() + " \n error " + ec.message());
    return names;
  }
  for (const auto& entry : entries) {
    if (isAtomicWriteTemporary(entry.path().filename().native())) continue;  // a write in progress
    std::error_code statusError;
    // Entries whose type cannot be read are left out of both lists. A symbolic link is listed by
    // the type of what it points to.
    bool matches = mode == Mode::directories ? entry.is_directory(statusError) : entry.is_regular_file(statusError);
    if (!statusError && matches) names.push_back(entry.path().filename().string());
  }
  return names;
}

StorageResult<fs::path> FileSystemStorage::preparedURL(const std::string& path, bool isProtected) const {
  // The checks run in this order, and each refusal answers inputInvalid before anything is
  // created. Only a failure to make the parent directories answers fileIO.
  if (isProtected != isProtected_) {
    logError(kSource, "preparedURL(for:isProtected:)",
             std::string("You are trying to create a ") + levelName(isProtected) + " file in a " +
                 levelName(isProtected_) + " storage.");
    return std::unexpected(FileStorageError::inputInvalid);
  }
  if (hasNul(path)) {
    logError(kSource, "preparedURL(for:isProtected:)", "Refused a path with a NUL character: " + path);
    return std::unexpected(FileStorageError::inputInvalid);
  }
  auto target = resolvedURL(path);
  if (hasParentReference(path) || !staysInside(target)) {
    logError(kSource, "preparedURL(for:isProtected:)", "Refused a path leaving the storage: " + path);
    return std::unexpected(FileStorageError::inputInvalid);
  }
  std::error_code ec;
  // Only the parents are made here; the target itself is left to the caller, as a file or a
  // directory.
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    logError(kSource, "preparedURL(for:isProtected:)",
             "Error creating directory for file " + target.string() + ": " + ec.message());
    return std::unexpected(FileStorageError::fileIO);
  }
  return target;
}

StorageResult<> FileSystemStorage::createFile(const std::string& data, const std::string& path, bool isProtected) {
  auto target = preparedURL(path, isProtected);
  if (!target) return std::unexpected(target.error());
  // Any write failure is logged with the target and reported only as fileIO.
  if (auto written = writeFileAtomically(*target, data); !written) {
    logError(kSource, "createFile(with:at:isProtected:)",
             "Failed to write file " + target->string() + ": " + written.error().message());
    return std::unexpected(FileStorageError::fileIO);
  }
  return {};
}

StorageResult<> FileSystemStorage::createFileFrom(const fs::path& source, const std::string& path, bool isProtected) {
  auto target = preparedURL(path, isProtected);
  if (!target) return std::unexpected(target.error());
  // Never over an existing item.
  if (auto copied = copyFileAtomically(source, *target, {.replaceExisting = false}); !copied) {
    logError(kSource, "createFile(from:at:isProtected:)",
             "Failed to copy file " + source.string() + ": " + copied.error().message());
    return std::unexpected(FileStorageError::fileIO);
  }
  return {};
}

StorageResult<> FileSystemStorage::createDirectory(const std::string& path, bool isProtected) {
  auto target = preparedURL(path, isProtected);
  if (!target) return std::unexpected(target.error());
  std::error_code ec;
  // An existing directory is no error, so creating one twice succeeds.
  fs::create_directories(*target, ec);
  if (ec) {
    logError(kSource, "createDirectory(at:isProtected:)", target->string() + ": " + ec.message());
    return std::unexpected(FileStorageError::fileIO);
  }
  return {};
}

StorageResult<> FileSystemStorage::removeItem(const std::string& path) {
  // The root is no item: removing it would take every file and the storage's own folder.
  if (namesRootFolder(path)) {
    logError(kSource, "removeItem(at:)", "Refused to remove the storage's root: \"" + path + "\"");
    return std::unexpected(FileStorageError::inputInvalid);
  }
  auto target = url(path);
  // The same gates as a lookup apply, so a path that leaves the storage is answered as not found
  // rather than invalid.
  if (!target) return std::unexpected(FileStorageError::fileNotFound);
  std::error_code ec;
  // remove_all deletes a directory with everything it holds; a symbolic link is removed itself,
  // not what it points to.
  fs::remove_all(*target, ec);
  if (ec) {
    logError(kSource, "removeItem(at:)", "Failed to remove file " + target->string() + ": " + ec.message());
    return std::unexpected(FileStorageError::fileIO);
  }
  return {};
}

void FileSystemStorage::respondWithContent(const fs::path& url, const std::shared_ptr<ResponseHandler>& handler,
                                           const HeaderTable&) const {
  // Opened below the root by the kernel: a link planted in the storage
  // cannot serve a file from elsewhere.
  auto relative = url.lexically_relative(baseURL_);
  std::optional<HttpResponse> response;
  // A url outside baseURL_ gives an empty relative path or one starting with "..", and such a
  // request gets the 404.
  if (!relative.empty() && *relative.begin() != "..") {
    int fd = root_.open(relative.native(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) response = HttpResponse::file(fd, relative.filename().native());
  }
  // A file that cannot be opened is answered too: an unanswered request would hang.
  handler->complete(response ? std::move(response) : HttpResponse::text("File not found", 404));
}

}  // namespace atelier
