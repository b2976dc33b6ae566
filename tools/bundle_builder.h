#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace atelier::tools {

// Turns a web-application folder into a bundle database: every visible
// regular file a row (JSON deflated), every folder that holds files a
// directory row, and the file map "ovl-filemap.json" (MD5, size and time of
// each file). The database is built in a hidden folder beside the output and
// renamed over it only when complete; on any failure nothing is left behind
// and an earlier output stays as it was. Runs on the caller's thread; the
// resources folder holding the schema script must be set before.
struct BundleBuild {
  std::filesystem::path folder;
  std::filesystem::path output;
  std::optional<int64_t> timestamp;  // the map's "ts"; the newest file's second when absent

  struct Progress {
    size_t files = 0, totalFiles = 0;
    uint64_t bytes = 0, totalBytes = 0;
  };
  std::function<void(const Progress&)> progress;  // after each file
  const std::atomic<bool>* interrupted = nullptr;  // checked between files

  struct Summary {
    size_t files = 0, directories = 0;
    int64_t timestamp = 0;
  };
  std::expected<Summary, std::string> run() const;
};

}  // namespace atelier::tools
