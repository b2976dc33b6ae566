#pragma once

#include "images/file_system_environment.h"
#include "images/image_source.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace atelier {

// The folders the user picks in the desktop's folder chooser; nothing when
// cancelled. Main thread; modal.
using FolderChooser = std::function<std::optional<std::vector<std::string>>()>;

// The user's folders: one bookmark per root, folders and pictures below
// them. Any thread, except presentOpenPanel (main thread).
class FileSystemImageSource : public ImageSource, public std::enable_shared_from_this<FileSystemImageSource> {
 public:
  FileSystemImageSource(std::shared_ptr<const FileSystemEnvironment> environment, FolderChooser chooseFolders);

  std::string_view prefix() const override;
  // The bookmarked roots by name; a root that cannot be found is left out.
  void rootItems(std::function<void(FoldersResult)> completion) override;
  // Answers at once; pictureNotExists when the file changed or is gone.
  void image(const std::string& identifier, std::function<void(ImageResult)> completion) override;
  void folder(const std::string& identifier, std::function<void(FolderResult)> completion) override;

  // At start: bookmarks the default folder (the Pictures folder) unless a
  // bookmark of it exists. Errors are ignored.
  void addDefaultFolder(const std::optional<std::filesystem::path>& folder);
  // Asks the user for folders, adds them and announces the change.
  void presentOpenPanel();
  // Bookmarks each folder under a fresh name; stops at the first failure,
  // logged as errorText followed by the error.
  std::expected<void, ImageError> addFolders(const std::vector<std::filesystem::path>& folders,
                                             const char* function, const std::string& errorText);

  // Posts the root-folders change once, with the poster as object.
  void announceRootsChanged(std::any poster);
  const std::shared_ptr<const FileSystemEnvironment>& environment() const { return environment_; }

 private:

  std::shared_ptr<const FileSystemEnvironment> environment_;
  FolderChooser chooseFolders_;
};

}  // namespace atelier
