#include "http/file_access_policy.h"

#include "core/app_paths.h"
#include "http/static_directory.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace atelier {
namespace fs = std::filesystem;
namespace {

struct PolicyState {
  std::mutex mutex;
  bool defaultsAdded = false;
  std::vector<fs::path> roots;
};

PolicyState& state() {
  static auto* s = new PolicyState;
  return *s;
}

void addCanonical(PolicyState& s, const fs::path& root) {
  std::error_code ec;
  auto canonical = fs::weakly_canonical(root, ec);
  if (!ec && !canonical.empty()) s.roots.push_back(canonical);
}

void addDefaults(PolicyState& s) {
  if (s.defaultsAdded) return;
  s.defaultsAdded = true;
  addCanonical(s, AppPaths::renditionsDirectory());
  addCanonical(s, AppPaths::cacheDirectory() / "icons");
  addCanonical(s, AppPaths::dataDirectory() / "Retained Images");
  addCanonical(s, AppPaths::dataDirectory() / "File Storage");
  addCanonical(s, AppPaths::temporaryDirectory());
}

bool permitted(const fs::path& canonical) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  addDefaults(s);
  for (const auto& root : s.roots) {
    if (isInside(canonical, root)) return true;
  }
  return false;
}

// The checked path exactly: a link put in its way after the check makes the open fail.
int openWithoutLinks(const fs::path& canonical) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, AT_FDCWD, canonical.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  return ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
}

}  // namespace

void FileAccessPolicy::allow(const fs::path& root) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  addCanonical(s, root);
}

int FileAccessPolicy::openPermitted(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  if (ec || !permitted(canonical)) return -1;
  return openWithoutLinks(canonical);
}

void FileAccessPolicy::resetForTesting() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.roots.clear();
  s.defaultsAdded = false;
}

}  // namespace atelier
