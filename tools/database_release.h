#pragma once

#include "release.h"

namespace atelier {
class DatabaseStorage;
}

namespace atelier::tools {

// The release a bundle database holds (as the bundle tool writes it): its
// stored file map "ovl-filemap.json" and the files that map lists. Every
// file is read once when loading, for its size and CRC-32.
class DatabaseRelease : public Release {
 public:
  // The map's "ts" replaced when a timestamp is given.
  static std::expected<std::shared_ptr<const DatabaseRelease>, std::string> load(
      const std::filesystem::path& database, std::optional<int64_t> timestamp);
  std::expected<std::unique_ptr<FileReader>, std::string> open(const std::string& path) const override;

 private:
  std::shared_ptr<DatabaseStorage> storage_;
};

}  // namespace atelier::tools
