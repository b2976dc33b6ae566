/*
 * Serves files of one confined directory with a small cache of open files. A cached entry younger
 * than a second is reused under the mutex. A miss opens the file through the confined root and
 * records it.
 */
#include "http/static_directory.h"

#include "core/logging.h"

#include <fcntl.h>

#include <algorithm>

namespace atelier {
namespace fs = std::filesystem;

StaticDirectory::StaticDirectory(const fs::path& directory, unsigned cacheAge)
    : root_(directory), cacheAge_(cacheAge) {}

HttpResponse StaticDirectory::respond(const std::string& relativePath) const {
  if (hasParentReference(relativePath)) {
    logWarning("Webview Communication/RequestProxy", "respond(_:)", "Refused a path leaving the directory: " + relativePath);
    return HttpResponse::text("Forbidden", 403);
  }
  constexpr auto kKeptOpen = std::chrono::seconds(1);
  constexpr size_t kMostKeptOpen = 256;
  auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(openMutex_);
    // Stale entries are not removed here; the next open of the same path replaces them.
    if (auto found = open_.find(relativePath); found != open_.end() && now - found->second.opened < kKeptOpen) {
      auto response = HttpResponse::file(found->second.file, found->second.contentType);
      response.setCacheMaxAge(cacheAge_);
      return response;
    }
  }
  // The mutex is not held while opening, so two misses on one path both open it and the later
  // one's entry stays.
  int fd = root_.open(relativePath, O_RDONLY | O_NONBLOCK);
  auto response = fd >= 0 ? HttpResponse::file(fd, relativePath) : std::nullopt;
  if (!response) return HttpResponse::text("Not Found", 404);
  response->setCacheMaxAge(cacheAge_);
  {
    std::lock_guard lock(openMutex_);
    // At 256 entries the whole map is emptied, rather than one entry evicted.
    if (open_.size() >= kMostKeptOpen) open_.clear();
    open_[relativePath] = {response->openFile(), response->contentType(), now};
  }
  return std::move(*response);
}

}  // namespace atelier
