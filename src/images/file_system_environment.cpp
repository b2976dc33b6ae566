/*
 * Turns a bookmark name and an optional relative path from an identifier into a location on disk
 * under the bookmarked root. isConfinedRelativePath checks the text part by part; resolveLocation
 * resolves the root through BookmarkAccess::url, hands it to allowRoot, then compares the joined
 * path with the root after both are canonicalised.
 */
#include "images/file_system_environment.h"

#include "core/confined_open.h"
#include "core/logging.h"
#include "core/text_helpers.h"

namespace fs = std::filesystem;

namespace atelier {

bool isConfinedRelativePath(const std::string& relativePath) {
  // Empty, absolute or longer than 4096 bytes is refused.
  if (relativePath.empty() || relativePath.size() > 4096 || relativePath.front() == '/') return false;
  if (relativePath.find('\0') != std::string::npos) return false;
  size_t start = 0;
  // Walks the parts between slashes: "a/b" gives "a" and "b"; "a//b" and "a/" give an empty part
  // and are refused, as are "./a" and "a/../b".
  while (start <= relativePath.size()) {
    auto slash = relativePath.find('/', start);
    auto part = std::string_view(relativePath).substr(start, slash == std::string::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

std::optional<fs::path> resolveLocation(const FileSystemEnvironment& environment, const std::string& bookmarkName,
                                        const std::optional<std::string>& relativePath, const ResolutionLog& log) {
  auto root = environment.bookmarks->url(bookmarkName);
  if (!root) {
    logError(log.source, log.function, std::string(log.unresolved) + describe(root.error()));
    return std::nullopt;
  }
  if (!*root) {
    logError(log.source, log.function, std::string(log.unresolved) + logText(bookmarkName, 256));
    return std::nullopt;
  }
  // The root is handed to allowRoot before the relative path is checked, so it is registered even
  // when the path is then refused.
  if (environment.allowRoot) environment.allowRoot(**root);
  if (!relativePath) return **root;
  if (!isConfinedRelativePath(*relativePath)) {
    logError(log.source, log.function, "Refused relative path " + logText(*relativePath, 1024));
    return std::nullopt;
  }
  auto location = **root / *relativePath;
  // A link inside the folder may not lead out of it.
  std::error_code ec;
  auto canonicalRoot = fs::canonical(**root, ec);
  auto canonical = ec ? fs::path() : fs::canonical(location, ec);
  if (!ec && !isInside(canonical, canonicalRoot)) {
    logError(log.source, log.function, "Refused path outside its folder: " + logText(*relativePath, 1024));
    return std::nullopt;
  }
  // The joined path, not its canonical form, is returned.
  return location;
}

}  // namespace atelier
