#pragma once

#include "release.h"

namespace atelier::tools {

// Writes a release for a static host or object store: the file map as
// mapName (for example "filemap.json") and every file under "files/" by its
// path, each written atomically. The missing-files POST still needs the
// server. Returns the number of files written. Runs on the caller's thread.
std::expected<size_t, std::string> exportRelease(const Release& release, const std::filesystem::path& folder,
                                                 const std::string& mapName);

}  // namespace atelier::tools
