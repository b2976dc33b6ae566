#pragma once

#include "images/media_library/catalogue_reader.h"

#include <filesystem>
#include <optional>
#include <string>

namespace atelier {

// The folder of a digiKam collection from its AlbumRoots.identifier and
// specificPath: "volumeid:?uuid=" and "?label=" name a file system (its
// mount point + specificPath), "?path=" the folder itself, "?mountpath=" a
// mount point (+ specificPath). Nothing when it is not a folder here now
// (an unmounted collection). Any thread.
std::optional<std::filesystem::path> albumRootFolder(const std::string& identifier, const std::string& specificPath,
                                                     const MountLookup& mounts);

// Mount points of the running system, through /dev/disk/by-uuid and by-label.
std::optional<std::filesystem::path> systemMountPoint(const std::string& kind, const std::string& value);

}  // namespace atelier
