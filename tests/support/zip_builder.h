#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace atelier::test {

// Writes a ZIP archive with the given entries (a name ending in "/" is a folder).
bool writeZip(const std::filesystem::path& archive, const std::vector<std::pair<std::string, std::string>>& entries,
              bool symlinkLast = false);
// Adds to a new archive one entry that holds `content` but declares
// `declaredSize` unpacked bytes in the archive's headers: a bomb's claim
// without its bulk. The entries before it are written as writeZip does.
bool writeZipDeclaring(const std::filesystem::path& archive,
                       const std::vector<std::pair<std::string, std::string>>& entries, const std::string& name,
                       const std::string& content, uint64_t declaredSize);

}  // namespace atelier::test
