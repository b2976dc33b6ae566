/*
 * Confines opens below a root folder. openBeneath asks the kernel to keep the whole walk beneath
 * the root's descriptor; where openat2 is unavailable, it resolves the canonical path and checks
 * it against the canonical root instead. ConfinedDirectory keeps that root path and its descriptor
 * together.
 */
#include "core/confined_open.h"

#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace atelier {
namespace fs = std::filesystem;

bool isInside(const fs::path& canonicalPath, const fs::path& canonicalRoot) {
  // Compares whole components, so root /a/b contains /a/b/c but not /a/bc; a path shorter than the
  // root ends the match early and counts as outside.
  auto [rootEnd, pathPosition] = std::mismatch(canonicalRoot.begin(), canonicalRoot.end(), canonicalPath.begin(),
                                               canonicalPath.end());
  return rootEnd == canonicalRoot.end();
}

int openBeneathByCanonicalPath(const fs::path& canonicalRoot, std::string_view relativePath, int flags) {
  auto relative = fs::path(relativePath).relative_path();
  if (relative.empty()) {
    errno = ENOENT;
    return -1;
  }
  std::error_code ec;
  // canonical resolves every link and needs the path to exist, so a missing file comes back with
  // its error in errno.
  auto resolved = fs::canonical(canonicalRoot / relative, ec);
  if (ec || !isInside(resolved, canonicalRoot)) {
    errno = ec ? ec.value() : EXDEV;
    return -1;
  }
  // The canonical path has no links left; one appearing meanwhile is not followed.
  return ::open(resolved.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
}

int openBeneath(int rootFd, const fs::path& canonicalRoot, std::string_view relativePath, int flags) {
  auto relative = fs::path(relativePath).relative_path();
  if (relative.empty() || rootFd < 0) {
    errno = ENOENT;
    return -1;
  }
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
  // Kernels before 5.6 lack openat2; some sandboxes refuse system calls they do not know.
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG)) return static_cast<int>(fd);
  return openBeneathByCanonicalPath(canonicalRoot, relativePath, flags);
}

ConfinedDirectory::ConfinedDirectory(const fs::path& directory) {
  std::error_code ec;
  root_ = fs::canonical(directory, ec);
  // A folder that cannot be resolved keeps the given path; if it cannot be opened either, rootFd_
  // holds -1 and every open answers ENOENT.
  if (ec) root_ = directory;
  rootFd_ = FileDescriptor(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

ConfinedDirectory::~ConfinedDirectory() = default;

bool hasParentReference(std::string_view path) {
  // start may equal size, so the last segment is checked too; "a/.." and "../x" give true, "a..b"
  // gives false.
  for (size_t start = 0; start <= path.size();) {
    auto end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

bool isSingleFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= NAME_MAX &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace atelier
