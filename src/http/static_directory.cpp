#include "http/static_directory.h"

#include "core/logging.h"
#include "http/http_request.h"

#include <fcntl.h>

namespace atelier {
namespace fs = std::filesystem;

StaticDirectory::StaticDirectory(const fs::path& directory, unsigned cacheAge)
    : root_(directory), cacheAge_(cacheAge) {}

bool hasParentReference(std::string_view path) {
  for (const auto& component : pathComponents(path)) {
    if (component == "..") return true;
  }
  return false;
}

HttpResponse StaticDirectory::respond(const std::string& relativePath) const {
  if (hasParentReference(relativePath)) {
    logWarning("Webview Communication/RequestProxy", "respond(_:)", "Refused a path leaving the directory: " + relativePath);
    return HttpResponse::text("Forbidden", 403);
  }
  int fd = root_.open(relativePath, O_RDONLY | O_NONBLOCK);
  auto response = fd >= 0 ? HttpResponse::file(fd, relativePath) : std::nullopt;
  if (!response) return HttpResponse::text("Not Found", 404);
  response->setCacheMaxAge(cacheAge_);
  return std::move(*response);
}

}  // namespace atelier
