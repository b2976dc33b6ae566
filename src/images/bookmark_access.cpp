/*
 * Keeps one JSON bookmark file per user folder in directory_, holding the folder's canonical path
 * with its device and inode numbers, and turns names back into paths. addBookmark first asks
 * existingBookmarkName, which resolves each listed bookmark through url and compares locations, so
 * a folder is bookmarked at most once by the listed bookmarks. url reads a live file or one under
 * "deleted", keeps only an absolute "path" and caches it per name. deleteBookmark either removes
 * the file and its cache entry or moves the file to "deleted", where fileFor still finds it.
 * securityScopedURL resolves a folder through a hidden temporary bookmark that it removes again.
 */
#include "images/bookmark_access.h"

#include "core/atomic_file_writer.h"
#include "core/confined_open.h"
#include "core/file_io.h"
#include "core/logging.h"
#include "core/text_helpers.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace atelier {
namespace {

constexpr const char* kSource = "Image Library/Sources/OSX/FileSystem/BookmarkAccess";

// Gives "photos" → "photos.bkmrk"; callers check isValidName first, so the result stays one file
// name inside directory_.
std::string fileName(const std::string& name) { return name + "." + BookmarkAccess::kFileExtension; }

}  // namespace

// Equal paths match without touching the disk; otherwise both must stat, so a missing path never
// matches, and equal device and inode mean the same file under different spellings or through
// links.
bool isSameLocation(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  struct stat first {}, second {};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

BookmarkAccess::BookmarkAccess(std::optional<fs::path> directory) : directory_(std::move(directory)) {}

bool BookmarkAccess::isValidName(const std::string& name) {
  return isSingleFileName(name);
}

std::vector<std::string> BookmarkAccess::bookmarkNames() const {
  std::vector<std::string> names;
  if (!directory_) return names;
  std::error_code ec;
  // The loop stops at the first iteration error, which stays in ec for the check below.
  for (fs::directory_iterator it(*directory_, ec), end; !ec && it != end; it.increment(ec)) {
    auto leaf = it->path().filename().string();
    std::error_code typeError;
    // Hidden entries are skipped, among them the temporary ".<uuid>" bookmarks; the "deleted"
    // subfolder is skipped as not a regular file, and an entry whose type cannot be read is just
    // skipped.
    if (leaf.starts_with(".") || !it->is_regular_file(typeError)) continue;
    // "a.bkmrk" yields stem "a"; "a.bkmrk.tmp" has extension ".tmp" and is left out.
    if (it->path().extension() != std::string(".") + kFileExtension) continue;
    names.push_back(it->path().stem().string());
  }
  // A listing error drops any names gathered so far and gives an empty list.
  if (ec) {
    logError(kSource, "bookmarkNames", "Error getting bookmark names: " + ec.message());
    return {};
  }
  return names;
}

std::optional<fs::path> BookmarkAccess::fileFor(const std::string& name) const {
  if (!directory_ || !isValidName(name)) return std::nullopt;
  std::error_code ec;
  // The live file is tried before the one in "deleted", so a name present in both resolves to the
  // live one.
  for (auto candidate : {*directory_ / fileName(name), *directory_ / "deleted" / fileName(name)}) {
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::expected<std::string, ImageError> BookmarkAccess::addBookmark(const fs::path& folder, const std::string& name) {
  // An existing bookmark of the same location wins, and its name, not the one passed in, is
  // returned without writing anything.
  if (auto existing = existingBookmarkName(folder)) return *existing;
  std::error_code ec;
  // canonical resolves links and "." or ".." parts and fails for a missing folder, which is
  // reported as fileNotFound.
  auto resolved = fs::canonical(folder, ec);
  struct stat facts {};
  if (ec || ::stat(resolved.c_str(), &facts) != 0) {
    logError(kSource, "addBookmark(for:name:)", "Cannot bookmark " + logText(folder.string()) + ": " +
                                                    (ec ? ec.message() : std::string("not found")));
    return std::unexpected(GeneralError::fileNotFound);
  }
  // Checked only after the folder exists, so a missing folder reports fileNotFound even when there
  // is no bookmark directory.
  if (!directory_ || !isValidName(name)) return std::unexpected(GeneralError::io);
  nlohmann::json data = {{"path", resolved.string()},
                         {"device", static_cast<uint64_t>(facts.st_dev)},
                         {"inode", static_cast<uint64_t>(facts.st_ino)}};
  auto written = writeFileAtomically(*directory_ / fileName(name), data.dump());
  if (!written) {
    logError(kSource, "addBookmark(for:name:)", "Error writing bookmark: " + written.error().message());
    return std::unexpected(GeneralError::io);
  }
  return name;
}

std::expected<std::optional<fs::path>, ImageError> BookmarkAccess::url(const std::string& name) {
  // A cached path is returned without reading the file, so a bookmark moved to "deleted" keeps
  // resolving from the cache.
  if (auto cached = cache_.value(name)) return cached;
  auto file = fileFor(name);
  // No bookmark file is an empty result, not an error; only a failed read is an error.
  if (!file) return std::optional<fs::path>();
  auto bytes = readFileContents(*file);
  if (!bytes) return std::unexpected(GeneralError::io);
  std::optional<fs::path> location;
  try {
    auto data = nlohmann::json::parse(*bytes);
    fs::path path = data.at("path").get<std::string>();
    // A relative path leaves location empty; a parse error, a missing "path" key or a non-string
    // value throws and is caught below. "/a/./b/../c" is stored as "/a/c".
    if (path.is_absolute()) location = path.lexically_normal();
  } catch (const std::exception&) {
  }
  // Failures are not cached, so the next call reads the file again.
  if (!location) {
    ::syslog(LOG_ERR, "Error restoring bookmark %s", logText(name, 256).c_str());
    return std::optional<fs::path>();
  }
  cache_.store(name, *location);
  return location;
}

std::expected<void, ImageError> BookmarkAccess::deleteBookmark(const std::string& name, bool permanently) {
  auto file = fileFor(name);
  // A bookmark that cannot be found is logged but reported as success.
  if (!file) {
    logError(kSource, "deleteBookmarkWithName(name:permanently:)",
             "Cannot find bookmark with name " + logText(name, 256) + " to delete");
    return {};
  }
  std::error_code ec;
  if (permanently) {
    // The cache entry goes only after the file is removed, so a failed removal leaves both in
    // place.
    fs::remove(*file, ec);
    if (ec) return std::unexpected(GeneralError::io);
    cache_.remove(name);
    return {};
  }
  // directory_ is set here, since fileFor found a file only when it is.
  auto deleted = *directory_ / "deleted";
  fs::create_directories(deleted, ec);
  if (ec) return {};
  // A bookmark already in "deleted" stays there, so a repeated soft delete changes nothing.
  if (file->parent_path() == deleted) return {};
  // The file keeps its name, so fileFor finds it under "deleted"; the cache entry is kept and url
  // still resolves it.
  fs::rename(*file, deleted / file->filename(), ec);
  if (ec) {
    logError(kSource, "deleteBookmarkWithName(name:permanently:)", "Error removing bookmark: " + ec.message());
    return std::unexpected(GeneralError::io);
  }
  return {};
}

std::expected<fs::path, ImageError> BookmarkAccess::securityScopedURL(const fs::path& folder) {
  // The leading dot keeps the temporary bookmark out of bookmarkNames.
  auto temporaryName = "." + uuidString();
  auto name = addBookmark(folder, temporaryName);
  if (!name) return std::unexpected(name.error());
  auto resolved = url(*name);
  // Removed only when addBookmark wrote it; when an existing bookmark's name came back, that
  // bookmark stays.
  if (*name == temporaryName) (void)deleteBookmark(temporaryName, true);
  // Both a read error and an unresolved bookmark become an io error.
  if (!resolved || !*resolved) return std::unexpected(GeneralError::io);
  return **resolved;
}

// Scans listed bookmarks in listing order and returns the first match; a read error ends the scan
// with nothing, and bookmarks in "deleted" are never compared.
std::optional<std::string> BookmarkAccess::existingBookmarkName(const fs::path& folder) {
  for (const auto& name : bookmarkNames()) {
    auto location = url(name);
    if (!location) return std::nullopt;
    if (*location && isSameLocation(**location, folder)) return name;
  }
  return std::nullopt;
}

}  // namespace atelier
