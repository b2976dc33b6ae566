#pragma once

#include <filesystem>

namespace atelier {

// Which local files the "_file" route may serve: the folders that hold what
// the page is handed as local files (picture renditions and folder icons in
// the cache, retained pictures, the file storages that downloads land in, the
// private temporary folder with rendered text and work in progress) and
// whatever the user chose (bookmarked folders, files picked in an open panel),
// registered here. Nothing else of the application's data, configuration,
// cache and log folders, whatever the user's folder that holds them: they
// keep the cookie stores, WebKit's data and the settings. Callable from any
// thread.
class FileAccessPolicy {
 public:
  // Adds a folder or a single file; symbolic links are resolved first.
  static void allow(const std::filesystem::path& root);
  // A read-only descriptor of the file when it lies within an allowed root,
  // else -1. A symbolic link is followed only to a place inside a root.
  static int openPermitted(const std::filesystem::path& path);
  static void resetForTesting();
};

}  // namespace atelier
