#pragma once

#include "release.h"

#include <sys/types.h>

namespace atelier {
class ConfinedDirectory;
}

namespace atelier::tools {

// The release a web-application folder holds now: every visible regular
// file, its map entry (MD5, size, modification second) and its CRC-32.
// Files are read only below the folder.
class FolderRelease : public Release {
 public:
  // Lists the folder; a file unchanged since `earlier` (same size, time and
  // inode) keeps its sums without being read again. The map's "ts" is the
  // given one, else the newest file's second.
  static std::shared_ptr<const FolderRelease> scan(const std::filesystem::path& folder,
                                                   std::optional<int64_t> timestamp,
                                                   const FolderRelease* earlier = nullptr);
  std::expected<std::unique_ptr<FileReader>, std::string> open(const std::string& path) const override;

 private:
  struct Identity {
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    ino_t inode = 0;
    std::string md5;
  };
  std::unordered_map<std::string, Identity> identities_;
  std::shared_ptr<ConfinedDirectory> root_;
};

}  // namespace atelier::tools
