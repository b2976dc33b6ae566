#include "http/file_access_policy.h"

#include "core/app_paths.h"
#include "core/confined_open.h"

#include <fcntl.h>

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
  std::vector<fs::path> roots;
};

PolicyState& state() {
  static auto* s = new PolicyState;
  return *s;
}

void addCanonical(PolicyState& s, const fs::path& root) {
  std::error_code ec;
  auto canonical = fs::weakly_canonical(root, ec);
  // Roots are added again and again (each time a bookmark resolves): once is enough.
  if (ec || canonical.empty() || std::find(s.roots.begin(), s.roots.end(), canonical) != s.roots.end()) return;
  s.roots.push_back(canonical);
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

// The allowed root that holds the canonical path, if any.
std::optional<fs::path> rootHolding(const fs::path& canonical) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  addDefaults(s);
  for (const auto& root : s.roots) {
    if (isInside(canonical, root)) return root;
  }
  return std::nullopt;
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
  auto root = ec ? std::nullopt : rootHolding(canonical);
  if (!root) return -1;
  // Opened beneath the root (its folder when the user chose a single file): a
  // link put in the way after the check cannot lead out.
  auto folder = canonical == *root ? root->parent_path() : *root;
  ConfinedDirectory directory(folder);
  return directory.open(canonical.lexically_relative(folder).string(), O_RDONLY | O_NONBLOCK);
}

void FileAccessPolicy::resetForTesting() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.roots.clear();
  s.defaultsAdded = false;
}

}  // namespace atelier
