#pragma once

#include "images/file_system_environment.h"
#include "images/image_folder.h"

namespace atelier {

// A user folder (a root, without relative path) or one of its subfolders.
// Listings run on the pool; pictureCount answers on the main queue.
class FileSystemFolder : public ImageFolder {
 public:
  // Nothing when the folder cannot be found (no bookmark, gone from disk).
  static std::shared_ptr<FileSystemFolder> make(std::shared_ptr<const FileSystemEnvironment> environment,
                                                const std::string& bookmarkName,
                                                std::optional<std::string> relativePath,
                                                std::optional<std::filesystem::path> location = std::nullopt);

  bool removable() const override { return !relativePath_; }
  std::optional<std::string> name() const override;
  std::optional<std::filesystem::path> icon() const override;
  // Subfolders come with their picture count and only when it is above 0;
  // a subfolder that vanishes meanwhile is left out.
  void items(SliceCompletion completion) override;
  void pictureCount(std::function<void(int64_t)> completion) override;
  // Pictures and subfolders directly inside, counted on the calling thread.
  int64_t countPictures() const;
  // Watches the folder on disk: entries added, removed or renamed in it.
  void watch(WatchController& controller, std::function<void(std::shared_ptr<ImageFolder>)> notification) override;
  // Moves a root's bookmark to "deleted" and announces the change.
  std::expected<void, ImageError> remove() override;

  const std::filesystem::path& location() const { return location_; }

  FileSystemFolder(std::shared_ptr<const FileSystemEnvironment> environment, std::string bookmarkName,
                   std::optional<std::string> relativePath, std::filesystem::path location);

 private:
  void list(SliceCollector& collector) const;

  std::shared_ptr<const FileSystemEnvironment> environment_;
  std::string bookmarkName_;
  std::optional<std::string> relativePath_;
  std::filesystem::path location_;
};

// A directory entry that counts as a folder (symbolic links do not).
bool urlIsValidFolder(const std::filesystem::directory_entry& entry);

}  // namespace atelier
