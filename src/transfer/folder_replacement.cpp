/*
 * Moves a finished folder into place in two renames. stage() first gets the folder onto the
 * destination's file system under a hidden name beside it, by rename or, across file systems, by a
 * recursive copy. replaceWithFolder() then moves any old entry aside under a second hidden name,
 * renames the staged folder onto the destination, and removes the old entry only after that rename
 * succeeded.
 */
#include "transfer/folder_replacement.h"

#include "core/text_helpers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace atelier {
namespace fs = std::filesystem;
namespace {

// A hidden name beside the destination, for the moment of the swap.
fs::path besideDestination(const fs::path& destination, const char* role) {
  // For destination /a/b and role "unpacked" this gives /a/.b.unpacked- followed by uuidString();
  // keeping the same parent keeps the final rename on one file system.
  return destination.parent_path() / ("." + destination.filename().string() + "." + role + "-" + uuidString());
}

std::string renameError(const fs::path& from, const fs::path& to) {
  return "Cannot move " + from.string() + " to " + to.string() + ": " + std::strerror(errno);
}

// The folder, renamed or copied to staging on the destination's file system.
std::expected<void, std::string> stage(const fs::path& folder, const fs::path& staging) {
  if (::rename(folder.c_str(), staging.c_str()) == 0) return {};
  // EXDEV means the folder lies on another file system and must be copied; any other rename error
  // ends staging.
  if (errno != EXDEV) return std::unexpected(renameError(folder, staging));
  std::error_code ec;
  fs::copy(folder, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    // A partial copy is removed, so no half-filled staging folder stays beside the destination.
    fs::remove_all(staging, ec);
    return std::unexpected("Cannot copy " + folder.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace

std::expected<void, std::string> replaceWithFolder(const fs::path& folder, const fs::path& destination) {
  std::error_code ec;
  auto parent = destination.parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (ec) {
    fs::remove_all(folder, ec);
    return std::unexpected("Cannot create " + parent.string() + ": " + ec.message());
  }
  auto staging = besideDestination(destination, "unpacked");
  auto staged = stage(folder, staging);
  // The source is removed whether staging worked or not; after a successful rename it is already
  // gone and there is nothing left to remove.
  fs::remove_all(folder, ec);
  if (!staged) return staged;

  auto previous = besideDestination(destination, "replaced");
  // symlink_status makes a symbolic link at destination count as present and be moved aside
  // itself, not its target.
  bool hadPrevious = fs::exists(fs::symlink_status(destination, ec));
  if (hadPrevious && ::rename(destination.c_str(), previous.c_str()) != 0) {
    auto error = renameError(destination, previous);
    fs::remove_all(staging, ec);
    return std::unexpected(error);
  }
  if (::rename(staging.c_str(), destination.c_str()) != 0) {
    auto error = renameError(staging, destination);
    // The old entry is put back under its name, so destination looks as it did before the call.
    if (hadPrevious) ::rename(previous.c_str(), destination.c_str());
    fs::remove_all(staging, ec);
    return std::unexpected(error);
  }
  if (hadPrevious) fs::remove_all(previous, ec);
  return {};
}

}  // namespace atelier
