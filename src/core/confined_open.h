#pragma once

#include "core/file_descriptor.h"

#include <fcntl.h>

#include <filesystem>
#include <string_view>

namespace atelier {

// Opening a path below a root folder so that nothing outside it is reached,
// neither through ".." nor through symbolic links (absolute ones included).
// Thread-safe; every call runs on the caller's thread.

// Opens relativePath (a leading "/" is relative too) below the folder open as
// rootFd, whose canonical path is canonicalRoot. The kernel keeps the walk
// beneath the root (openat2 with RESOLVE_BENEATH); where openat2 is missing,
// the canonical path is checked instead. Returns the descriptor, or -1 with errno.
int openBeneath(int rootFd, const std::filesystem::path& canonicalRoot, std::string_view relativePath,
                int flags = O_RDONLY);
// The check used where openat2 is missing (public so both ways are tested).
int openBeneathByCanonicalPath(const std::filesystem::path& canonicalRoot, std::string_view relativePath, int flags);

// True when the canonical form of path lies inside the canonical root.
bool isInside(const std::filesystem::path& canonicalPath, const std::filesystem::path& canonicalRoot);

// True when the (decoded) path has a ".." component.
bool hasParentReference(std::string_view path);
// True when name can be one entry of a folder: not empty, "." or "..", no
// "/" or NUL, and no longer than a file name may be.
bool isSingleFileName(std::string_view name);

// A root folder held open for confined opens below it.
class ConfinedDirectory {
 public:
  explicit ConfinedDirectory(const std::filesystem::path& directory);
  ~ConfinedDirectory();
  ConfinedDirectory(const ConfinedDirectory&) = delete;
  ConfinedDirectory& operator=(const ConfinedDirectory&) = delete;

  const std::filesystem::path& root() const { return root_; }
  int open(std::string_view relativePath, int flags = O_RDONLY) const {
    return openBeneath(rootFd_.get(), root_, relativePath, flags);
  }

 private:
  std::filesystem::path root_;  // canonical when the folder exists
  FileDescriptor rootFd_;
};

}  // namespace atelier
