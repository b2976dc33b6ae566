#pragma once

#include "images/file_system_image_source.h"
#include "images/image_library.h"
#include "images/picture_web_object.h"
#include "support/bridge_harness.h"
#include "support/test_environment.h"
#include "support/picture_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace atelier::test {

// A picture library over fresh folders: a bookmarks folder, a rendition
// cache and a user folder "photos" with its bookmark.
class LibraryFixture : public ::testing::Test {
 protected:
  LibraryFixture();

  std::shared_ptr<FileSystemEnvironment> makeEnvironment(std::shared_ptr<BookmarkAccess> bookmarks) const;
  // The identifier of a picture in the user folder (relative path).
  std::string pictureIdentifier(const std::string& relativePath) const;
  std::string folderIdentifier(const std::string& relativePath = "") const;
  std::shared_ptr<Image> picture(const std::string& relativePath) const;
  // A bridge call; the statements the page receives (after the queues ran).
  std::vector<std::string> call(const std::string& function, const nlohmann::json& parameters);
  // Runs the main queue until the page got `count` statements.
  std::vector<std::string> awaitStatements(size_t count, double seconds = 20);
  // The payload of every success answer, parsed.
  std::vector<nlohmann::json> successes(const std::vector<std::string>& statements) const;

  std::filesystem::path root = freshDirectory("library");
  std::filesystem::path photos = root / "photos";
  std::shared_ptr<ImageContext> context = std::make_shared<ImageContext>();
  std::shared_ptr<BookmarkAccess> bookmarks;
  std::shared_ptr<FileSystemEnvironment> environment;
  std::optional<std::vector<std::string>> chosenFolders;  // what the folder chooser answers
  std::shared_ptr<FileSystemImageSource> source;
  std::shared_ptr<ImageLibrary> library;
  std::string photosBookmark;
  std::shared_ptr<PictureWebObject> webObject;
  std::unique_ptr<BridgeHarness> bridge;
  int callCount = 0;
};

}  // namespace atelier::test
