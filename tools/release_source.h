#pragma once

#include "release.h"

#include <mutex>

namespace atelier::tools {

// Where the update server takes its release from: a web-application folder
// (listed again on every call, reading only files that changed, so a rebuilt
// folder is served as it is now) or a bundle database (loaded again when the
// file is replaced or changed). Thread-safe; calls run on the caller's thread.
class ReleaseSource {
 public:
  struct Options {
    std::filesystem::path folder;
    std::filesystem::path database;
    std::optional<int64_t> timestamp;
  };
  explicit ReleaseSource(Options options) : options_(std::move(options)) {}

  std::expected<std::shared_ptr<const Release>, std::string> current();

 private:
  struct FileIdentity {
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
  };

  Options options_;
  std::mutex mutex_;
  std::shared_ptr<const Release> release_;
  std::optional<FileIdentity> databaseIdentity_;
};

}  // namespace atelier::tools
