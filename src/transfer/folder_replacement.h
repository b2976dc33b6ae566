#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace atelier {

// Puts the folder at destination under its name, in one rename once it is
// complete beside it: what was at destination (a file or a folder) is
// replaced only then, and stays as it was on any failure. A folder on
// another file system is copied beside the destination first. The source
// folder is gone afterwards either way. Runs on the caller's thread.
std::expected<void, std::string> replaceWithFolder(const std::filesystem::path& folder,
                                                   const std::filesystem::path& destination);

}  // namespace atelier
