#pragma once

#include "core/file_descriptor.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace atelier {

// The whole content of a regular file; nothing when it cannot be read.
std::optional<std::string> readFileContents(const std::filesystem::path& file);

// Writes every byte, again after a signal; the first failed write's error
// (io_error for a write that took nothing). Any thread.
std::error_code writeAll(int fd, std::string_view bytes);

// A read-write file without a name in the directory (a hidden one unlinked at
// once where the file system has no unnamed files): a killed process leaves
// nothing behind. The descriptor is the caller's; or the reason why not.
std::expected<FileDescriptor, std::string> openUnnamedFile(const std::filesystem::path& directory);

}  // namespace atelier
