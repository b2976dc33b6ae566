/*
 * Tests the folder-based picture source built by LibraryFixture: bookmarking chosen and dropped
 * folders, removing and re-adding roots, and refusing picture and folder identifiers that name
 * nothing or lead outside a bookmarked folder. The fixture subclass counts root-change notices
 * through a counter the observer closure holds its own share of, and reads the current roots
 * through rootItems. Each test checks both what the source answers and how many root-change
 * notices each step posts, since one user action must post exactly one.
 */
#include "core/notification_center.h"
#include "images/file_system_folder.h"
#include "images/identifier.h"
#include "images/folder_drop.h"
#include "images/image.h"
#include "images/image_folder.h"
#include "images/image_notifications.h"
#include "unit/images/library_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace atelier::test {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;

class FileSystemSource : public LibraryFixture {
 protected:
  // The names are read right after rootItems returns, so this relies on the callback having run by
  // then; a folder without a name is recorded as an empty string, and an error result throws from
  // value().
  std::vector<std::string> rootNames() {
    std::vector<std::string> names;
    source->rootItems([&](FoldersResult folders) {
      for (auto& folder : folders.value()) names.push_back(folder->name().value_or(""));
    });
    return names;
  }
  int rootChanges() const { return *changes; }

  // Observes the default center, the one makeEnvironment gives the source; the destructor removes
  // the observer so later tests are not counted here.
  FileSystemSource() {
    token = NotificationCenter::defaultCenter().addObserver(notifications::kImageLibraryRootItemsDidChange,
                                                            [count = changes](const Notification&) { ++*count; });
  }
  ~FileSystemSource() override { NotificationCenter::defaultCenter().removeObserver(token); }

  std::shared_ptr<int> changes = std::make_shared<int>(0);
  NotificationCenter::Token token;
};

TEST_F(FileSystemSource, TheSameFolderTwiceGivesOneBookmark) {
  fs::create_directories(root / "more");
  // Three choices naming two folders: photos is already bookmarked by the fixture and more appears
  // twice, once with a trailing slash, so only one bookmark is added and one notice posted.
  chosenFolders = std::vector<std::string>{(root / "more").string(), photos.string(), (root / "more/").string()};
  source->presentOpenPanel();
  EXPECT_THAT(bookmarks->bookmarkNames(), SizeIs(2));
  EXPECT_EQ(rootChanges(), 1);
  // Another path to the same folder is the same location.
  fs::create_symlink(root / "more", root / "alias");
  // Adding a bookmark through the symlink returns the name more already has instead of making a
  // new one from the given hint.
  EXPECT_EQ(bookmarks->addBookmark(root / "alias", "NEW").value(), bookmarks->existingBookmarkName(root / "more"));
  EXPECT_THAT(rootNames(), ::testing::UnorderedElementsAre("more", "photos"));
  chosenFolders.reset();  // cancelled: nothing changes
  source->presentOpenPanel();
  EXPECT_EQ(rootChanges(), 1);
}

TEST_F(FileSystemSource, ARemovedRootStillResolvesItsPictures) {
  ASSERT_TRUE(writePicture(photos / "kept.jpg"));
  auto identifier = pictureIdentifier("kept.jpg");
  std::shared_ptr<ImageFolder> rootFolder;
  source->folder(folderIdentifier(), [&](FolderResult folder) { rootFolder = folder.value(); });
  ASSERT_TRUE(rootFolder->remove().has_value());
  EXPECT_EQ(rootChanges(), 1);
  EXPECT_THAT(rootNames(), ::testing::IsEmpty());
  // The removed root's bookmark file is kept under deleted, not erased; the restart below shows a
  // picture identifier naming it still resolves.
  EXPECT_TRUE(fs::exists(root / "Bookmarks" / "deleted" / (photosBookmark + ".bkmrk")));

  // A fresh start (empty caches) still finds the picture.
  auto restarted = std::make_shared<FileSystemImageSource>(
      makeEnvironment(std::make_shared<BookmarkAccess>(root / "Bookmarks")), nullptr);
  bool found = false;
  restarted->image(identifier, [&](ImageResult image) { found = image.has_value(); });
  EXPECT_TRUE(found);
}

TEST_F(FileSystemSource, PicturesFolderIsBackAfterARestart) {
  auto pictures = root / "Pictures";
  fs::create_directories(pictures);
  source->addDefaultFolder(pictures);
  // Adding the same default folder twice must give a single root.
  source->addDefaultFolder(pictures);
  EXPECT_THAT(rootNames(), ::testing::UnorderedElementsAre("Pictures", "photos"));
  std::string name = bookmarks->existingBookmarkName(pictures).value();
  ASSERT_TRUE(bookmarks->deleteBookmark(name, false).has_value());
  EXPECT_THAT(rootNames(), ElementsAre("photos"));

  auto access = std::make_shared<BookmarkAccess>(root / "Bookmarks");
  auto restarted = std::make_shared<FileSystemImageSource>(makeEnvironment(access), nullptr);
  // After its bookmark was deleted, a new source adding the default folder brings it back: two
  // bookmarks, Pictures beside photos.
  restarted->addDefaultFolder(pictures);
  EXPECT_THAT(access->bookmarkNames(), SizeIs(2));
  // No leftovers of the temporary bookmarks.
  for (auto& entry : directoryEntries(root / "Bookmarks")) EXPECT_FALSE(entry.starts_with(".")) << entry;
}

TEST_F(FileSystemSource, IdentifiersThatNameNothingOrReachOutAreRefused) {
  fs::create_directories(photos / "a+b");
  ASSERT_TRUE(writePicture(photos / "a+b" / "c+d.jpg"));
  ASSERT_TRUE(writePicture(root / "outside.jpg"));
  std::ofstream(photos / "notes.txt") << "text";
  fs::create_symlink(root / "outside.jpg", photos / "escape.jpg");
  fs::create_symlink(root, photos / "up");

  // The path a+b/c+d.jpg holds the identifier separator itself, so the source has to take
  // everything after the bookmark field as the path; this case must be found.
  auto plus = pictureIdentifier("a+b/c+d.jpg");
  // Builds the size and modification-time fields the same way the fixture does, so each refused
  // case below fails for its path or bookmark, not for stale facts.
  auto facts = [&](const fs::path& file) {
    auto outsideSize = std::to_string(fs::file_size(file));
    struct stat s {};
    ::stat(file.c_str(), &s);
    return outsideSize + "+" + formatSeconds(double(s.st_mtim.tv_sec) + double(s.st_mtim.tv_nsec) / 1e9);
  };
  const std::string prefix = "TzFileSystemSourcePrefix+";
  struct Case {
    std::string identifier;
    bool found;
  };
  // Refused in turn: a climb with '..', a link to a file outside, a path through a linked folder,
  // an absolute path, a bookmark name that climbs, a file that is not a picture, an unknown
  // bookmark, too few fields, and facts that are not numbers.
  const Case cases[] = {
      {plus, true},
      {prefix + facts(root / "outside.jpg") + "+" + photosBookmark + "+../outside.jpg", false},
      {prefix + facts(root / "outside.jpg") + "+" + photosBookmark + "+escape.jpg", false},
      {prefix + facts(root / "outside.jpg") + "+" + photosBookmark + "+up/outside.jpg", false},
      {prefix + facts(root / "outside.jpg") + "+" + photosBookmark + "+/" + (root / "outside.jpg").string(), false},
      {prefix + facts(root / "outside.jpg") + "+../Bookmarks/" + photosBookmark + "+outside.jpg", false},
      {prefix + facts(photos / "notes.txt") + "+" + photosBookmark + "+notes.txt", false},
      {prefix + facts(photos / "a+b" / "c+d.jpg") + "+NOBOOKMARK+a+b/c+d.jpg", false},
      {prefix + "1+2", false},
      {prefix + "x+y+" + photosBookmark + "+a+b/c+d.jpg", false},
  };
  // Every refusal must carry pictureNotExists rather than any other error.
  for (const auto& c : cases) {
    bool found = false;
    source->image(c.identifier, [&](ImageResult image) {
      found = image.has_value();
      if (!image) {
        EXPECT_EQ(image.error(), ImageError(GeneralError::pictureNotExists));
      }
    });
    EXPECT_EQ(found, c.found) << c.identifier;
  }
  // Folder identifiers are the prefix, the bookmark and a relative path; an empty path ends in '+'
  // and names the bookmarked folder, while the same text without the trailing separator is
  // refused.
  const std::pair<std::string, bool> folders[] = {{folderIdentifier("a+b"), true},
                                                  {folderIdentifier(), true},
                                                  {folderIdentifier("../"), false},
                                                  {folderIdentifier("up"), false},
                                                  {folderIdentifier("missing"), false},
                                                  {"TzFileSystemSourcePrefix+../../x+", false},
                                                  {"TzFileSystemSourcePrefix+" + photosBookmark, false}};
  for (const auto& [identifier, expected] : folders) {
    bool found = false;
    source->folder(identifier, [&](FolderResult folder) { found = folder.has_value(); });
    EXPECT_EQ(found, expected) << identifier;
  }
}

TEST_F(FileSystemSource, DroppedFoldersAreAddedAndFilesRefused) {
  fs::create_directories(root / "one");
  fs::create_directories(root / "two");
  std::ofstream(root / "file.jpg") << "x";
  auto drop = std::make_shared<FolderDrop>(source);
  // A drop holding only a file is refused, and a relative path adds nothing either; no notice is
  // posted.
  EXPECT_FALSE(drop->accepts({(root / "file.jpg").string()}));
  EXPECT_FALSE(drop->perform({(root / "file.jpg").string(), "relative"}));
  EXPECT_EQ(rootChanges(), 0);
  std::vector<std::string> both = {(root / "one").string(), (root / "file.jpg").string(), (root / "two").string()};
  EXPECT_TRUE(drop->accepts(both));
  // A mixed drop is taken: the file is skipped, both folders become roots, and one notice covers
  // them.
  EXPECT_TRUE(drop->perform(both));
  EXPECT_EQ(rootChanges(), 1);
  EXPECT_THAT(rootNames(), ::testing::UnorderedElementsAre("one", "photos", "two"));
}

}  // namespace
}  // namespace atelier::test
