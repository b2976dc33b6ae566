#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace atelier::tools {

// The resources folder that holds the database schema script (version1.sql):
// the one given, else $ATELIER_RESOURCES, else the installed resources of the
// tool's prefix (bin/../share/atelier), else the build tree's Resources
// beside or above the tool. The message says where it looked.
std::expected<std::filesystem::path, std::string> resourcesWithSchema(
    const std::optional<std::filesystem::path>& given);

}  // namespace atelier::tools
