#include "release_source.h"

#include "database_release.h"
#include "folder_release.h"

#include <sys/stat.h>

namespace atelier::tools {

std::expected<std::shared_ptr<const Release>, std::string> ReleaseSource::current() {
  std::lock_guard lock(mutex_);
  if (options_.database.empty()) {
    auto earlier = std::dynamic_pointer_cast<const FolderRelease>(release_);
    auto listed = FolderRelease::scan(options_.folder, options_.timestamp, earlier.get());
    // The same map keeps the same object, so answers in flight and new ones agree.
    if (!release_ || listed->fileMap() != release_->fileMap()) release_ = listed;
    return release_;
  }
  struct stat status{};
  if (::stat(options_.database.c_str(), &status) != 0) {
    if (release_) return release_;  // between a removal and the rename of the next release
    return std::unexpected("no database at " + options_.database.string());
  }
  FileIdentity identity{static_cast<uint64_t>(status.st_size),
                        int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec,
                        static_cast<uint64_t>(status.st_ino)};
  if (release_ && databaseIdentity_ == identity) return release_;
  auto loaded = DatabaseRelease::load(options_.database, options_.timestamp);
  if (!loaded) {
    if (release_) return release_;  // a broken new file does not take the running release down
    return std::unexpected(loaded.error());
  }
  release_ = *loaded;
  databaseIdentity_ = identity;
  return release_;
}

}  // namespace atelier::tools
