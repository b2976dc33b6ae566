#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace atelier {

// The whole content of a regular file; nothing when it cannot be read.
std::optional<std::string> readFileContents(const std::filesystem::path& file);

// A read-write file without a name in the directory (a hidden one unlinked at
// once where the file system has no unnamed files): a killed process leaves
// nothing behind. The descriptor is the caller's; or the reason why not.
std::expected<int, std::string> openUnnamedFile(const std::filesystem::path& directory);

}  // namespace atelier
