#pragma once

#include "images/file_system_image_source.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace atelier {

// Folders dropped on the main window join the user's folders; a drag that
// holds no folder is refused. Main thread.
class FolderDrop : public std::enable_shared_from_this<FolderDrop> {
 public:
  explicit FolderDrop(std::shared_ptr<FileSystemImageSource> source);
  // The dragged paths that are folders, in order.
  static std::vector<std::filesystem::path> folders(const std::vector<std::string>& paths);
  bool accepts(const std::vector<std::string>& paths) const { return !folders(paths).empty(); }
  // Adds every folder and announces the change once; false (the drop is
  // refused) at the first folder that cannot be added, or without folders.
  bool perform(const std::vector<std::string>& paths);

 private:
  std::shared_ptr<FileSystemImageSource> source_;
};

}  // namespace atelier
