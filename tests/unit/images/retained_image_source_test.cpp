/*
 * Tests RetainedImageSource, which keeps copies of pictures at
 * root/<context>/<hashedKey(identifier)>. Fake pictures supply a copy callback that writes bytes
 * to a destination and reports success or failure. The store has the copy written under another
 * name in the same folder and gives it its hashed name only after completion and after the check
 * accepts the file. Unfinished, failed or rejected copies therefore never become visible. The
 * tests cover reuse in one context and hard links across contexts, releasing, replacing a
 * context's list a few copies at a time, importing and adopting files, and refusing context names
 * that leave the store.
 */
#include "images/retained_image_source.h"
#include "images/retained_store_location.h"

#include "core/app_paths.h"
#include "core/file_io.h"
#include "core/hashing.h"
#include "core/logging.h"
#include "http/file_access_policy.h"
#include "support/test_environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <thread>
#include <unistd.h>

namespace atelier {
namespace {
namespace fs = std::filesystem;
using test::directoryEntries;
using test::freshDirectory;

// The only content the fixture's check rejects; any other bytes count as a picture.
constexpr const char* kNotAPicture = "<!doctype html><title>not a picture</title>";

void writeFile(const fs::path& file, const std::string& bytes) {
  // Parents are created first, since destinations and test contexts may not exist yet.
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// A picture whose copy writes its bytes and answers as told; counts its copies.
struct FakePicture {
  std::string identifier;
  std::string bytes = "picture bytes";
  bool copySucceeds = true;
  std::shared_ptr<int> copies = std::make_shared<int>(0);

  // The lambda captures a copy of this FakePicture, so later changes to bytes or copySucceeds do
  // not reach an image already made. copies is shared, so the count still reaches the test's
  // object. A failing copy writes just the first three bytes, a partial file the store must
  // discard.
  RetainableImage retainable() const {
    return {identifier, [*this](const fs::path& destination, RetainableImage::CopyCompletion completion) {
              ++*copies;
              writeFile(destination, copySucceeds ? bytes : bytes.substr(0, 3));
              completion(copySucceeds);
            }};
  }
};

class RetainedImageSourceTest : public ::testing::Test {
 protected:
  // Info messages are enabled during each test so LogCapture can see the store's notices; TearDown
  // goes back to errors and warnings.
  void SetUp() override { Log::setLevel(kLogError | kLogWarning | kLogInfo); }
  void TearDown() override { Log::setLevel(kLogError | kLogWarning); }

  // The fake copy completes inside the call, so the answer must exist when retain returns. If it
  // is missing, the result is GeneralError::unknown.
  std::expected<void, GeneralError> retain(const FakePicture& picture, const std::string& context) {
    std::optional<std::expected<void, GeneralError>> answer;
    store.retain(picture.retainable(), context, [&](auto result) { answer = result; });
    EXPECT_TRUE(answer.has_value()) << "a synchronous copy completes before retain returns";
    return answer.value_or(std::unexpected(GeneralError::unknown));
  }

  struct SetOutcome {
    std::expected<void, GeneralError> result;
    std::vector<std::pair<int64_t, int64_t>> progress;
  };
  // Every progress report is kept as a (position, total) pair. The result starts as unknown, so a
  // completion that never comes cannot pass as success.
  SetOutcome setRetained(const std::vector<FakePicture>& pictures, const std::string& context) {
    std::vector<RetainableImage> images;
    for (const auto& picture : pictures) images.push_back(picture.retainable());
    SetOutcome outcome{std::unexpected(GeneralError::unknown), {}};
    bool completed = false;
    store.setRetainedImages(
        images, context, [&](int64_t position, int64_t total) { outcome.progress.emplace_back(position, total); },
        [&](auto result) {
          outcome.result = result;
          completed = true;
        });
    EXPECT_TRUE(completed);
    return outcome;
  }

  fs::path fileOf(const std::string& identifier, const std::string& context) {
    return root / context / hashedKey(identifier);
  }

  // root lies inside a fresh folder and does not exist until the store writes into it, which the
  // context-names test relies on.
  fs::path root = freshDirectory("retained") / "Retained Images";
  // The store's own mechanics, over bytes that stand for pictures; only
  // the text kNotAPicture fails the check.
  RetainedImageSource store{root, nullptr, [](const fs::path& file) { return readFileContents(file) != kNotAPicture; }};
};

TEST_F(RetainedImageSourceTest, RetainingTwiceInOneContextKeepsOneCopy) {
  FakePicture picture{"TzFileSystemSourcePrefix+12+3.0+bm+a.jpg"};
  test::LogCapture log;
  // The second retain finds the file in place, logs that and succeeds without copying again.
  ASSERT_TRUE(retain(picture, "project-1"));
  ASSERT_TRUE(retain(picture, "project-1"));
  EXPECT_EQ(*picture.copies, 1);
  EXPECT_TRUE(log.contains("Image to retain already retained"));
  EXPECT_EQ(directoryEntries(root / "project-1"), std::vector<std::string>{hashedKey(picture.identifier)});
  EXPECT_EQ(readFileContents(fileOf(picture.identifier, "project-1")), picture.bytes);
  EXPECT_EQ(store.imageURL(picture.identifier), fileOf(picture.identifier, "project-1"));
}

TEST_F(RetainedImageSourceTest, ASecondContextGetsAHardLinkThatOutlivesTheFirst) {
  FakePicture picture{"TzPhotoKitSourcePrefix+1.0+ABC"};
  // B gets a link to A's file, with the same inode and a link count of 2. Releasing A removes only
  // A's link, and imageURL then answers from B.
  ASSERT_TRUE(retain(picture, "A"));
  ASSERT_TRUE(retain(picture, "B"));
  EXPECT_EQ(*picture.copies, 1) << "the second context costs a link, not a copy";
  struct stat a {}, b {};
  ASSERT_EQ(::stat(fileOf(picture.identifier, "A").c_str(), &a), 0);
  ASSERT_EQ(::stat(fileOf(picture.identifier, "B").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(b.st_nlink, 2u);

  store.releaseImage(picture.identifier, "A");
  EXPECT_FALSE(fs::exists(fileOf(picture.identifier, "A")));
  EXPECT_EQ(readFileContents(fileOf(picture.identifier, "B")), picture.bytes);
  EXPECT_EQ(store.imageURL(picture.identifier), fileOf(picture.identifier, "B"));
}

TEST_F(RetainedImageSourceTest, EmptyListEmptiesTheContextButKeepsItAndItsHiddenFiles) {
  // An empty list removes every visible entry, files and nested folders alike. It leaves dot-files
  // and the context folder itself, and reports no progress for zero pictures.
  ASSERT_TRUE(retain(FakePicture{"one"}, "ctx"));
  writeFile(root / "ctx" / "stray", "x");
  fs::create_directories(root / "ctx" / "folder" / "inner");
  writeFile(root / "ctx" / ".hidden", "kept");
  auto outcome = setRetained({}, "ctx");
  ASSERT_TRUE(outcome.result);
  EXPECT_TRUE(outcome.progress.empty());
  EXPECT_EQ(directoryEntries(root / "ctx"), std::vector<std::string>{".hidden"});
  EXPECT_EQ(store.contextNames(), std::vector<std::string>{"ctx"});
}

TEST_F(RetainedImageSourceTest, SetRetainedImagesOnANewContextRetainsAllAndRemovesOnlyWhatIsNotListed) {
  auto outcome = setRetained({{"a"}, {"b"}, {"c"}}, "fresh");
  ASSERT_TRUE(outcome.result);
  // Progress comes before each picture with its zero-based position, (0,3), (1,3), (2,3). The
  // second list keeps b, adds d and removes a and c; kept is sorted to match the order of
  // directoryEntries.
  std::vector<std::pair<int64_t, int64_t>> expected{{0, 3}, {1, 3}, {2, 3}};
  EXPECT_EQ(outcome.progress, expected);
  EXPECT_EQ(directoryEntries(root / "fresh").size(), 3u);

  outcome = setRetained({{"b"}, {"d"}}, "fresh");
  ASSERT_TRUE(outcome.result);
  auto names = directoryEntries(root / "fresh");
  std::vector<std::string> kept{hashedKey("b"), hashedKey("d")};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names, kept);
}

TEST_F(RetainedImageSourceTest, AFailedRetainStopsFurtherRetainsAndCleansNothing) {
  ASSERT_TRUE(retain(FakePicture{"old"}, "ctx"));
  FakePicture broken{"broken"};
  broken.copySucceeds = false;
  // The failed copy of broken ends the run. Progress stops at (0,2), never-launched is not copied,
  // the result is pictureReservationError, and the unlisted old copy is not cleaned up.
  auto outcome = setRetained({broken, {"never-launched"}}, "ctx");
  EXPECT_EQ(outcome.result, std::unexpected(GeneralError::pictureReservationError));
  std::vector<std::pair<int64_t, int64_t>> expected{{0, 2}};
  EXPECT_EQ(outcome.progress, expected);
  // The old copy stays, the half-written one is gone without a trace, hidden or not.
  EXPECT_EQ(directoryEntries(root / "ctx"), std::vector<std::string>{hashedKey("old")});
  EXPECT_FALSE(store.imageURL("broken"));
}

TEST_F(RetainedImageSourceTest, ACopyInProgressIsInvisibleUntilComplete) {
  RetainableImage::CopyCompletion finish;
  fs::path writtenTo;
  // The callback keeps its completion to be called later. Until then there is no answer, the
  // destination has a different name in the same folder, and neither imageURL nor info reports the
  // picture.
  RetainableImage slow{"slow", [&](const fs::path& destination, RetainableImage::CopyCompletion completion) {
                         writtenTo = destination;
                         writeFile(destination, "half");
                         finish = std::move(completion);
                       }};
  std::optional<std::expected<void, GeneralError>> answer;
  store.retain(slow, "ctx", [&](auto result) { answer = result; });
  ASSERT_TRUE(finish);
  EXPECT_FALSE(answer);
  EXPECT_NE(writtenTo.filename(), hashedKey("slow"));
  EXPECT_EQ(writtenTo.parent_path(), root / "ctx") << "same folder, so the rename is atomic";
  EXPECT_FALSE(store.imageURL("slow"));
  EXPECT_FALSE(store.info("slow", "ctx").exists);

  // The bytes present at completion are what is retained, so the store moves the destination file
  // rather than copying again. Afterwards only the hashed name remains.
  writeFile(writtenTo, "whole picture");
  finish(true);
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(readFileContents(fileOf("slow", "ctx")), "whole picture");
  EXPECT_EQ(directoryEntries(root / "ctx"), std::vector<std::string>{hashedKey("slow")});
}

TEST_F(RetainedImageSourceTest, LookupsIgnoreHiddenEntriesAndAnswerAnyContext) {
  // A hidden context folder and a dot-prefixed copy are both skipped, while any visible context is
  // searched. A store whose root is missing finds nothing.
  writeFile(root / ".hidden-context" / hashedKey("x"), "x");
  writeFile(root / "ctx" / ("." + hashedKey("y")), "y");
  EXPECT_FALSE(store.imageURL("x"));
  EXPECT_FALSE(store.imageURL("y"));
  writeFile(root / "second" / hashedKey("x"), "x");
  EXPECT_EQ(store.imageURL("x"), root / "second" / hashedKey("x"));
  EXPECT_FALSE(RetainedImageSource(root / "missing").imageURL("x"));
}

TEST_F(RetainedImageSourceTest, ReleasingWhatWasNeverRetainedLogsAndReturns) {
  test::LogCapture log;
  // Releasing an absent copy logs that it was never retained, then logs the failed removal with
  // the system's error text, and simply returns.
  store.releaseImage("never", "ctx");
  EXPECT_TRUE(log.contains("image to release already released or has never been retained."));
  auto texts = log.texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
    return text.starts_with("failed to remove image file://") && text.ends_with(": No such file or directory");
  }));
}

TEST_F(RetainedImageSourceTest, ContextNamesLeaveOutHiddenEntriesAndAMissingStoreHasNone) {
  // contextNames is empty before root exists and later skips .DS_Store. The names are sorted so
  // the test does not depend on directory order.
  EXPECT_TRUE(store.contextNames().empty());
  fs::create_directories(root / "b");
  fs::create_directories(root / "a");
  writeFile(root / ".DS_Store", "");
  auto names = store.contextNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

TEST_F(RetainedImageSourceTest, InfoOfAMissingContextIsFalseAndCreatesNothing) {
  // Asking about a missing context echoes the id and reports exists false without creating the
  // folder.
  auto info = store.info("some id", "nowhere");
  EXPECT_EQ(info.id, "some id");
  EXPECT_FALSE(info.exists);
  EXPECT_FALSE(fs::exists(root / "nowhere"));
  ASSERT_TRUE(retain(FakePicture{"some id"}, "somewhere"));
  EXPECT_TRUE(store.info("some id", "somewhere").exists);
}

TEST_F(RetainedImageSourceTest, ImportedFilesGetAFreshUUIDAndAreFoundByIt) {
  auto source = freshDirectory("import") / "photo.jpg";
  writeFile(source, "downloaded");
  std::optional<std::expected<RetainedCopy, GeneralError>> answer;
  // importImage copies the file under a fresh uppercase UUID, and its stored name is the
  // 32-character hashedKey. A missing source fails with pictureReservationError and leaves the one
  // earlier import as the only entry.
  store.importImage(source, "ctx", [&](auto result) { answer = result; });
  ASSERT_TRUE(answer && *answer);
  const auto& copy = **answer;
  EXPECT_TRUE(std::regex_match(copy.identifier, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
  EXPECT_EQ(copy.url, fileOf(copy.identifier, "ctx"));
  EXPECT_EQ(copy.url.filename().string().size(), 32u);
  EXPECT_EQ(readFileContents(copy.url), "downloaded");
  EXPECT_EQ(store.imageURL(copy.identifier), copy.url);

  answer.reset();
  store.importImage(source.parent_path() / "gone.jpg", "ctx", [&](auto result) { answer = result; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::unexpected(GeneralError::pictureReservationError));
  EXPECT_EQ(directoryEntries(root / "ctx").size(), 1u);
}

// An unpacked archive's pictures are renamed into the store (the same file,
// not a copy); from another file system (/dev/shm where it is one) they are
// copied. A file that is no picture is refused either way.
TEST_F(RetainedImageSourceTest, AdoptedFilesAreMovedInOrCopiedAcrossFileSystems) {
  struct Case {
    const char* what;
    fs::path folder;
    bool renamed;
  };
  // Each case adopts a picture and a rejected page from one folder. On the same file system the
  // stored copy keeps its inode and device, meaning it was renamed. /dev/shm is added only when it
  // exists, is writable and sits on a different device from the store; there the file must be
  // copied instead.
  std::vector<Case> cases{{"the same file system", freshDirectory("adopt"), true}};
  struct stat shm {}, here {};
  if (::stat("/dev/shm", &shm) == 0 && ::stat(root.parent_path().c_str(), &here) == 0 && shm.st_dev != here.st_dev &&
      ::access("/dev/shm", W_OK) == 0) {
    cases.push_back({"another file system", fs::path("/dev/shm") / ("atelier-adopt-" + std::to_string(::getpid())), false});
  }
  for (const auto& c : cases) {
    fs::remove_all(c.folder);
    writeFile(c.folder / "a.jpg", "picture a");
    writeFile(c.folder / "page.png", kNotAPicture);
    struct stat original {};
    ASSERT_EQ(::stat((c.folder / "a.jpg").c_str(), &original), 0);
    auto answers = store.adoptImages({c.folder / "a.jpg", c.folder / "page.png"}, "ctx");
    ASSERT_EQ(answers.size(), 2u) << c.what;
    ASSERT_TRUE(answers[0]) << c.what;
    EXPECT_EQ(readFileContents(answers[0]->url), "picture a") << c.what;
    EXPECT_EQ(store.imageURL(answers[0]->identifier), answers[0]->url) << c.what;
    struct stat placed {};
    ASSERT_EQ(::stat(answers[0]->url.c_str(), &placed), 0);
    EXPECT_EQ(placed.st_ino == original.st_ino && placed.st_dev == original.st_dev, c.renamed) << c.what;
    EXPECT_EQ(answers[1], std::unexpected(GeneralError::pictureReservationError)) << c.what;
    fs::remove_all(c.folder);
  }
  // Neither case leaves a dot-prefixed entry behind in the context.
  for (const auto& name : directoryEntries(root / "ctx")) EXPECT_FALSE(name.starts_with('.')) << name;
}

TEST_F(RetainedImageSourceTest, WhatIsNoPictureIsNeverKept) {
  auto source = freshDirectory("import") / "page.png";
  writeFile(source, kNotAPicture);
  // The page is copied in full but fails the check, so retain, setRetained and importImage all
  // refuse it. In the list, fine is retained before page fails, and with cleanup skipped it
  // remains.
  FakePicture page{"TzMediaLibrarySourcePrefix+44+1.0+org.gnome.Shotwell+7", kNotAPicture};
  test::LogCapture log;
  EXPECT_EQ(retain(page, "ctx"), std::unexpected(GeneralError::pictureReservationError));
  EXPECT_EQ(setRetained({{"fine"}, page}, "ctx").result, std::unexpected(GeneralError::pictureReservationError));
  std::optional<std::expected<RetainedCopy, GeneralError>> imported;
  store.importImage(source, "ctx", [&](auto result) { imported = result; });
  EXPECT_EQ(imported, std::unexpected(GeneralError::pictureReservationError));
  EXPECT_TRUE(log.contains("refused to retain a file that is not a picture: " + page.identifier));
  // Nothing of it stays, hidden or not; the picture before it is kept.
  EXPECT_EQ(directoryEntries(root / "ctx"), std::vector<std::string>{hashedKey("fine")});
  EXPECT_FALSE(store.imageURL(page.identifier));
}

// Only a few copies run at once; each one that finishes starts the next, and
// the progress and the answer are those of all at once.
TEST_F(RetainedImageSourceTest, SettingManyPicturesCopiesAFewAtATime) {
  // Each fake copy only records its destination and completion. The thread below completes them in
  // order, and each completion lets the store start the next copy.
  std::vector<std::pair<fs::path, RetainableImage::CopyCompletion>> running;
  std::vector<RetainableImage> images;
  constexpr int kCount = 40;
  for (int i = 0; i < kCount; ++i) {
    images.push_back({"picture-" + std::to_string(i), [&](const fs::path& destination, auto completion) {
                        running.emplace_back(destination, std::move(completion));
                      }});
  }
  std::vector<std::pair<int64_t, int64_t>> progress;
  std::optional<std::expected<void, GeneralError>> answer;
  size_t mostAtOnce = 0;
  // Copies answer off the main thread here, so each next one starts at once on this thread.
  std::thread([&] {
    store.setRetainedImages(
        images, "ctx", [&](int64_t position, int64_t total) { progress.emplace_back(position, total); },
        [&](auto result) {
          // The answer must arrive only after all forty progress reports.
          EXPECT_EQ(progress.size(), size_t{kCount}) << "the answer comes after the last progress";
          answer = result;
        });
    // running grows as completions start new copies, so its size is re-read on every turn.
    // running.size() - finished counts copies that have started but not finished, and its peak
    // must lie between 2 and 8.
    for (size_t finished = 0; finished < running.size();) {
      mostAtOnce = std::max(mostAtOnce, running.size() - finished);
      auto [destination, completion] = running[finished++];
      writeFile(destination, "bytes");
      completion(true);
    }
  }).join();
  EXPECT_EQ(running.size(), size_t{kCount});
  EXPECT_GE(mostAtOnce, 2u);
  EXPECT_LE(mostAtOnce, 8u);
  ASSERT_TRUE(answer && *answer);
  std::vector<std::pair<int64_t, int64_t>> expected;
  for (int i = 0; i < kCount; ++i) expected.emplace_back(i, kCount);
  EXPECT_EQ(progress, expected);
  EXPECT_EQ(directoryEntries(root / "ctx").size(), size_t{kCount});
}

// Names that would reach outside their own folder.
TEST_F(RetainedImageSourceTest, ContextNamesOutsideTheirFolderAreRefused) {
  // The test sets up a real copy in ctx, a file at the store root named as a copy would be, and a
  // file beside the root. Every bad context name must be refused by every operation and leave all
  // three untouched. The NUL-containing name is built with an explicit length, since a string
  // literal would end at the NUL.
  ASSERT_TRUE(retain(FakePicture{"victim"}, "ctx"));
  writeFile(root / hashedKey("victim"), "at the root");
  writeFile(root.parent_path() / "outside", "outside");
  for (std::string context : {std::string(""), std::string("."), std::string(".."), std::string("ctx/sub"),
                              std::string("../ctx"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(context);
    EXPECT_EQ(retain(FakePicture{"victim"}, context), std::unexpected(GeneralError::pictureReservationError));
    EXPECT_EQ(setRetained({}, context).result, std::unexpected(GeneralError::pictureReservationError));
    store.releaseImage("victim", context);
    EXPECT_FALSE(store.info("victim", context).exists);
    std::optional<std::expected<RetainedCopy, GeneralError>> imported;
    store.importImage(root.parent_path() / "outside", context, [&](auto result) { imported = result; });
    EXPECT_EQ(imported, std::unexpected(GeneralError::pictureReservationError));
  }
  EXPECT_EQ(readFileContents(root.parent_path() / "outside"), "outside");
  EXPECT_EQ(readFileContents(root / hashedKey("victim")), "at the root");
  EXPECT_EQ(readFileContents(fileOf("victim", "ctx")), "picture bytes");
  std::vector<std::string> rootEntries{hashedKey("victim"), "ctx"};
  std::sort(rootEntries.begin(), rootEntries.end());
  EXPECT_EQ(directoryEntries(root), rootEntries);
  EXPECT_EQ(directoryEntries(root.parent_path()), (std::vector<std::string>{"Retained Images", "outside"}));
}

TEST(RetainedImagesDirectory, IsInTheDataFolderOrFreshPerRunInTestingAndServable) {
  // Outside testing the folder sits in the data directory and stays the same across calls, while
  // testing gets a new folder in the temporary directory on each call. Files under either can be
  // opened through FileAccessPolicy, but another file in the data directory gets a negative
  // result.
  auto kept = retainedImagesDirectory(false);
  EXPECT_EQ(kept, AppPaths::dataDirectory() / "Retained Images");
  EXPECT_EQ(retainedImagesDirectory(false), kept);
  auto testing = retainedImagesDirectory(true);
  EXPECT_EQ(testing.parent_path(), AppPaths::temporaryDirectory());
  EXPECT_NE(retainedImagesDirectory(true), testing);
  for (const auto& folder : {kept, testing}) {
    ASSERT_TRUE(fs::is_directory(folder));
    writeFile(folder / "ctx" / "copy", "bytes");
    int fd = FileAccessPolicy::openPermitted(folder / "ctx" / "copy");
    EXPECT_GE(fd, 0) << folder;
    if (fd >= 0) ::close(fd);
  }
  writeFile(AppPaths::dataDirectory() / "cookies.txt", "not for the page");
  EXPECT_LT(FileAccessPolicy::openPermitted(AppPaths::dataDirectory() / "cookies.txt"), 0);
}

}  // namespace
}  // namespace atelier
