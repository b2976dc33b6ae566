/*
 * The user-folder picture source: lists a root folder for each bookmark, rebuilds pictures and
 * folders from identifiers, and adds folders the user chooses as bookmarks. image accepts an
 * identifier only while the file still has the size and modification time recorded in it. Adding
 * goes through securityScopedURL, then addBookmark with a fresh uuid name, and root changes are
 * announced through the notification center when one is set.
 */
#include "images/file_system_image_source.h"

#include "core/logging.h"
#include "core/text_helpers.h"
#include "images/file_system_folder.h"
#include "images/file_system_image.h"
#include "images/identifier.h"
#include "images/image_notifications.h"
#include "images/picture_types.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace atelier {
namespace {
constexpr const char* kSource = "Image Library/Sources/OSX/FileSystem/FileSystemImageSource";
}

FileSystemImageSource::FileSystemImageSource(std::shared_ptr<const FileSystemEnvironment> environment,
                                             FolderChooser chooseFolders)
    : environment_(std::move(environment)), chooseFolders_(std::move(chooseFolders)) {}

std::string_view FileSystemImageSource::prefix() const { return kFileSystemSourcePrefix; }

void FileSystemImageSource::rootItems(std::function<void(FoldersResult)> completion) {
  auto names = environment_->bookmarks->bookmarkNames();
  // Roots come in name order, not in listing order.
  std::sort(names.begin(), names.end());
  std::vector<std::shared_ptr<ImageFolder>> folders;
  for (const auto& name : names) {
    // A bookmark whose folder is gone or no longer a directory gives no root.
    if (auto root = FileSystemFolder::make(environment_, name, std::nullopt)) folders.push_back(std::move(root));
  }
  completion(std::move(folders));
}

void FileSystemImageSource::image(const std::string& identifier, std::function<void(ImageResult)> completion) {
  auto fields = identifierFields(identifier);
  // Fields: 0 prefix, 1 size, 2 modification time, 3 bookmark name, 4 onward the relative path.
  if (fields.size() < 5) return completion(std::unexpected(GeneralError::pictureNotExists));
  // An unparseable size or time becomes 0, which then has to match the file's own value.
  int64_t fileSize = parseDecimal(fields[1]).value_or(0);
  double lastModified = parseSeconds(fields[2]).value_or(0);
  // Every field from the fifth on is joined back into the one relative path.
  auto relativePath = joinIdentifier({fields.begin() + 4, fields.end()});
  // Only pictures: an identifier cannot make us read any other file.
  if (!BookmarkAccess::isValidName(fields[3]) || !PictureTypes::isPicture(relativePath)) {
    return completion(std::unexpected(GeneralError::pictureNotExists));
  }
  auto picture = std::make_shared<FileSystemImage>(environment_, fields[3], relativePath);
  std::error_code ec;
  // A file that changed size or time since the identifier was made counts as gone, since its
  // identifier would now differ.
  if (!picture->url() || !fs::is_regular_file(*picture->url(), ec) || picture->filesize() != fileSize ||
      picture->lastModified().value_or(0) != lastModified) {
    return completion(std::unexpected(GeneralError::pictureNotExists));
  }
  completion(std::static_pointer_cast<Image>(picture));
}

void FileSystemImageSource::folder(const std::string& identifier, std::function<void(FolderResult)> completion) {
  auto parts = splitIdentifier(identifier);
  // The bookmark name is checked before it is used to find a bookmark file.
  auto found = parts && BookmarkAccess::isValidName(parts->second)
                   ? FileSystemFolder::make(environment_, parts->second, parts->rest)
                   : nullptr;
  if (!found) return completion(std::unexpected(GeneralError::pictureNotExists));
  completion(std::static_pointer_cast<ImageFolder>(found));
}

void FileSystemImageSource::addDefaultFolder(const std::optional<fs::path>& folder) {
  if (!folder) return;
  auto scoped = environment_->bookmarks->securityScopedURL(*folder);
  // Failures are ignored; a folder already bookmarked keeps its existing bookmark, since
  // addBookmark returns that name.
  if (scoped) (void)environment_->bookmarks->addBookmark(*scoped, uuidString());
}

std::expected<void, ImageError> FileSystemImageSource::addFolders(const std::vector<fs::path>& folders,
                                                                 const char* function, const std::string& errorText) {
  // Stops at the first failure; folders added before it stay bookmarked.
  for (const auto& folder : folders) {
    auto scoped = environment_->bookmarks->securityScopedURL(folder);
    auto added = scoped ? environment_->bookmarks->addBookmark(*scoped, uuidString())
                        : std::expected<std::string, ImageError>(std::unexpected(scoped.error()));
    if (!added) {
      logError(kSource, function, errorText + describe(added.error()));
      return std::unexpected(added.error());
    }
  }
  return {};
}

void FileSystemImageSource::presentOpenPanel() {
  if (!chooseFolders_) return;
  auto chosen = chooseFolders_();
  // Nothing chosen: nothing added and nothing announced.
  if (!chosen) return;
  std::vector<fs::path> folders(chosen->begin(), chosen->end());
  // On a failure nothing is announced, even when earlier folders were already added.
  if (!addFolders(folders, "presentOpenPanel()", "Error adding bookmark: ")) return;
  announceRootsChanged(shared_from_this());
}

void FileSystemImageSource::announceRootsChanged(std::any poster) {
  if (environment_->notificationCenter) {
    environment_->notificationCenter->post(notifications::kImageLibraryRootItemsDidChange, std::move(poster));
  }
}

}  // namespace atelier
