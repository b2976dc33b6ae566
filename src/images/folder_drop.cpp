/*
 * Turns dropped paths into folders and hands them to the file-system source, which bookmarks them;
 * the change of roots is announced once after all were added.
 */
#include "images/folder_drop.h"

namespace fs = std::filesystem;

namespace atelier {

FolderDrop::FolderDrop(std::shared_ptr<FileSystemImageSource> source) : source_(std::move(source)) {}

std::vector<fs::path> FolderDrop::folders(const std::vector<std::string>& paths) {
  std::vector<fs::path> found;
  for (const auto& path : paths) {
    std::error_code ec;
    // Empty, relative and non-folder paths are left out; ec keeps a failed check from throwing, so
    // such a path is only skipped.
    if (!path.empty() && fs::path(path).is_absolute() && fs::is_directory(path, ec)) found.emplace_back(path);
  }
  return found;
}

bool FolderDrop::perform(const std::vector<std::string>& paths) {
  auto dropped = folders(paths);
  if (dropped.empty()) return false;
  if (!source_->addFolders(dropped, "performDragOperation(_:)", "Error storing dragged file: ")) return false;
  // shared_from_this needs this FolderDrop to be owned by a shared_ptr; the drop object becomes
  // the notification's poster.
  source_->announceRootsChanged(shared_from_this());
  return true;
}

}  // namespace atelier
