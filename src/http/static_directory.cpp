#include "http/static_directory.h"

#include "core/logging.h"
#include "http/http_request.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
  for (size_t start = 0; start <= path.size();) {
    auto end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

bool isInside(const fs::path& canonicalPath, const fs::path& canonicalRoot) {
  auto [rootEnd, pathPosition] = std::mismatch(canonicalRoot.begin(), canonicalRoot.end(), canonicalPath.begin(),
                                               canonicalPath.end());
  return rootEnd == canonicalRoot.end();
}

// One system call that the kernel keeps below the root, symbolic links
// included; the slower canonical-path check where openat2 is missing.
int StaticDirectory::openBeneath(const std::string& relativePath) const {
  auto relative = fs::path(relativePath).relative_path();
  if (relative.empty() || rootFd_ < 0) return -1;
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, rootFd_, relative.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);

  std::error_code ec;
  auto resolved = fs::canonical(root_ / relative, ec);
  if (ec || !isInside(resolved, root_)) return -1;
  return ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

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
    if (auto found = open_.find(relativePath); found != open_.end() && now - found->second.opened < kKeptOpen) {
      auto response = HttpResponse::file(found->second.file, found->second.contentType);
      response.setCacheMaxAge(cacheAge_);
      return response;
    }
  }
  int fd = openBeneath(relativePath);
  auto response = fd >= 0 ? HttpResponse::file(fd, relativePath) : std::nullopt;
  if (!response) return HttpResponse::text("Not Found", 404);
  response->setCacheMaxAge(cacheAge_);
  {
    std::lock_guard lock(openMutex_);
    if (open_.size() >= kMostKeptOpen) open_.clear();
    open_[relativePath] = {response->openFile(), response->contentType(), now};
  }
  return std::move(*response);
}

}  // namespace atelier
