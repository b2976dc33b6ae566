#include "http/file_access_policy.h"

#include "core/app_paths.h"
#include "core/confined_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace atelier {
namespace fs = std::filesystem;
namespace {

struct PolicyState {
  std::mutex mutex;
  bool defaultsAdded = false;
  std::vector<fs::path> ownRoots;      // what the page is handed inside the application's folders
  std::vector<fs::path> privateFolders;  // the application's folders, closed apart from ownRoots
  std::vector<fs::path> userRoots;     // what the user chose
};

PolicyState& state() {
  static auto* s = new PolicyState;
  return *s;
}

void addCanonical(std::vector<fs::path>& list, const fs::path& root) {
  std::error_code ec;
  auto canonical = fs::weakly_canonical(root, ec);
  // Roots are added again and again (each time a bookmark resolves): once is enough.
  if (ec || canonical.empty() || std::find(list.begin(), list.end(), canonical) != list.end()) return;
  list.push_back(canonical);
}

void addDefaults(PolicyState& s) {
  if (s.defaultsAdded) return;
  s.defaultsAdded = true;
  addCanonical(s.ownRoots, AppPaths::renditionsDirectory());
  addCanonical(s.ownRoots, AppPaths::cacheDirectory() / "icons");
  addCanonical(s.ownRoots, AppPaths::dataDirectory() / "Retained Images");
  addCanonical(s.ownRoots, AppPaths::dataDirectory() / "File Storage");
  addCanonical(s.ownRoots, AppPaths::temporaryDirectory());
  // Cookie stores, WebKit's data, settings and logs: never served, whatever
  // folder the user adds around them (the home folder, say).
  addCanonical(s.privateFolders, AppPaths::dataDirectory());
  addCanonical(s.privateFolders, AppPaths::configDirectory());
  addCanonical(s.privateFolders, AppPaths::cacheDirectory());
  addCanonical(s.privateFolders, AppPaths::logDirectory().parent_path());
}

std::optional<fs::path> rootIn(const std::vector<fs::path>& roots, const fs::path& canonical) {
  for (const auto& root : roots) {
    if (isInside(canonical, root)) return root;
  }
  return std::nullopt;
}

// The allowed root that holds the canonical path, if any.
std::optional<fs::path> rootHolding(const fs::path& canonical) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  addDefaults(s);
  if (auto own = rootIn(s.ownRoots, canonical)) return own;
  if (rootIn(s.privateFolders, canonical)) return std::nullopt;
  return rootIn(s.userRoots, canonical);
}

// Where an open descriptor really leads: a link swapped in after the check
// shows here.
std::optional<fs::path> openedPath(int fd) {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec) return std::nullopt;
  return path;
}

}  // namespace

void FileAccessPolicy::allow(const fs::path& root) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  addCanonical(s.userRoots, root);
}

int FileAccessPolicy::openPermitted(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  auto root = ec ? std::nullopt : rootHolding(canonical);
  if (!root) return -1;
  // Opened beneath the root (its folder when the user chose a single file): a
  // link put in the way after the check cannot lead out.
  auto folder = canonical == *root ? root->parent_path() : *root;
  ConfinedDirectory directory(folder);
  int fd = directory.open(canonical.lexically_relative(folder).string(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return fd;
  // Nor into the application's own folders, which a user's root may hold.
  auto opened = openedPath(fd);
  if (!opened || rootHolding(*opened) != root) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void FileAccessPolicy::resetForTesting() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.ownRoots.clear();
  s.privateFolders.clear();
  s.userRoots.clear();
  s.defaultsAdded = false;
}

}  // namespace atelier
