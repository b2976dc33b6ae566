#include "http/static_directory.h"

#include "core/logging.h"
#include "http/http_request.h"

#include <fcntl.h>
#include <unistd.h>

namespace atelier {
namespace fs = std::filesystem;

StaticDirectory::StaticDirectory(fs::path directory, unsigned cacheAge) : cacheAge_(cacheAge) {
  std::error_code ec;
  root_ = fs::canonical(directory, ec);
  if (ec) root_ = directory;
  rootFd_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

StaticDirectory::~StaticDirectory() {
  if (rootFd_ >= 0) ::close(rootFd_);
}

bool hasParentReference(std::string_view path) {
  for (const auto& component : pathComponents(path)) {
    if (component == "..") return true;
  }
  return false;
}

int StaticDirectory::openBeneath(const std::string& relativePath) const {
  return atelier::openBeneath(rootFd_, root_, relativePath, O_RDONLY | O_NONBLOCK);
}

HttpResponse StaticDirectory::respond(const std::string& relativePath) const {
  if (hasParentReference(relativePath)) {
    logWarning("Webview Communication/RequestProxy", "respond(_:)", "Refused a path leaving the directory: " + relativePath);
    return HttpResponse::text("Forbidden", 403);
  }
  int fd = openBeneath(relativePath);
  auto response = fd >= 0 ? HttpResponse::file(fd, relativePath) : std::nullopt;
  if (!response) return HttpResponse::text("Not Found", 404);
  response->setCacheMaxAge(cacheAge_);
  return std::move(*response);
}

}  // namespace atelier
