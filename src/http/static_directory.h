#pragma once

#include "core/confined_open.h"
#include "http/http_response.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace atelier {

// Files of one directory, by request path below it. Nothing outside the
// directory is reachable, through ".." or through symbolic links. Files stay
// open for a second after they were opened, so a busy page's requests skip
// the lookups; a changed file shows within that second. Callable from any
// thread.
class StaticDirectory {
 public:
  StaticDirectory(const std::filesystem::path& directory, unsigned cacheAge);

  // A file response, or 403 / 404 as text.
  HttpResponse respond(const std::string& relativePath) const;

 private:
  struct OpenEntry {
    std::shared_ptr<const OpenFile> file;
    std::string contentType;
    std::chrono::steady_clock::time_point opened;
  };

  ConfinedDirectory root_;
  unsigned cacheAge_;
  mutable std::mutex openMutex_;
  mutable std::unordered_map<std::string, OpenEntry> open_;
};

}  // namespace atelier
