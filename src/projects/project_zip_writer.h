#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace atelier {

struct ZipWriteError {
  enum class Kind { writing, closing };
  Kind kind = Kind::writing;
  std::string description;
};

// Packs a staging folder into a ZIP archive: "mimetype" first (stored),
// then every regular file below the folder, stored, under its path relative
// to the folder, and for every empty folder an empty, deflated
// "<folder>/.DS_Store". Symbolic links and special files are left out.
// The archive is written to a hidden temporary file beside the destination
// and renamed over it only once complete and on disk: a failure at any
// point leaves what was at the destination untouched. Runs on the caller's
// thread.
std::expected<void, ZipWriteError> zipDirectory(const std::filesystem::path& folder,
                                                const std::filesystem::path& destination, std::string_view mimeType);

}  // namespace atelier
