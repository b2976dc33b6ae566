#pragma once

#include "core/confined_open.h"
#include "http/http_response.h"

#include <filesystem>
#include <string>

namespace atelier {

// Files of one directory, by request path below it. Nothing outside the
// directory is reachable, through ".." or through symbolic links.
class StaticDirectory {
 public:
  StaticDirectory(const std::filesystem::path& directory, unsigned cacheAge);

  // A file response, or 403 / 404 as text.
  HttpResponse respond(const std::string& relativePath) const;

 private:
  ConfinedDirectory root_;
  unsigned cacheAge_;
};

// True when the decoded path has a ".." component.
bool hasParentReference(std::string_view path);

}  // namespace atelier
