/*
 * Drives the picture bridge through the fixture's call helper, as the page would, and checks the
 * JSON answers that come back. The answers cover which rendition files loadScaledImage, loadImage
 * and loadUnscaledImage hand back and when they are reused. They also cover the error payloads for
 * malformed or stale requests, folder listings delivered in slices, and removing and re-adding
 * root folders. Each call is answered by a callBackWithID statement. answer waits for that
 * statement when the call returned none synchronously, and fulfilled turns it into its success
 * value.
 */
#include "core/main_queue.h"
#include "images/image.h"
#include "unit/images/library_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

namespace fs = std::filesystem;

namespace atelier::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class PictureWebObjectTest : public LibraryFixture {
 protected:
  // The one answer of a call: its statement.
  std::string answer(const std::string& function, const nlohmann::json& parameters) {
    auto statements = call(function, parameters);
    auto first = [&]() -> std::optional<std::string> {
      for (auto& statement : statements) {
        if (statement.starts_with("__bridge.callBackWithID")) return statement;
      }
      return std::nullopt;
    };
    if (!first()) statements = awaitStatements(1);
    return first().value_or("");
  }
  nlohmann::json fulfilled(const std::string& function, const nlohmann::json& parameters) {
    // When successes yields nothing the result is null JSON, which is why the PNG test checks
    // is_string before using a URL.
    auto values = successes({answer(function, parameters)});
    return values.empty() ? nlohmann::json() : values.front();
  }
  // Keeps everything after /_file/ and reads it as a file URL, so a URL ending in
  // /_file/tmp/x/200.jpg becomes the local path /tmp/x/200.jpg.
  static fs::path pathOf(const nlohmann::json& url) {
    auto text = url.get<std::string>();
    auto at = text.find("/_file/");
    return LocalURL{"file:///" + text.substr(at + 7)}.path();
  }
};

TEST_F(PictureWebObjectTest, LoadsRenditionsOncePerSizeAndKind) {
  ASSERT_TRUE(writePicture(photos / "photo.jpg", {400, 300}));
  auto id = pictureIdentifier("photo.jpg");
  // A size of 200.9 is answered with 200.jpg, so the fractional part is dropped before the file is
  // named.
  auto scaled = pathOf(fulfilled("loadScaledImage", {{"imageID", id}, {"keepPng", false}, {"size", 200.9}}));
  EXPECT_EQ(scaled.filename(), "200.jpg");
  EXPECT_EQ(scaled.parent_path().filename(), "highquality");
  EXPECT_EQ(readPicture(scaled)->width, 200);
  // The inode is recorded so the repeat request can show the file was kept; a file written anew
  // under the same name would normally have a different st_ino.
  struct stat first {};
  ::stat(scaled.c_str(), &first);

  // Asked again: the same file, not written anew.
  EXPECT_EQ(pathOf(fulfilled("loadScaledImage", {{"imageID", id}, {"keepPng", false}, {"size", 200}})), scaled);
  struct stat second {};
  ::stat(scaled.c_str(), &second);
  EXPECT_EQ(first.st_ino, second.st_ino);

  // loadImage at the same size lands in previews, a folder apart from the highquality one
  // loadScaledImage uses.
  auto preview = pathOf(fulfilled("loadImage", {{"imageID", id}, {"keepPng", false}, {"size", 200}}));
  EXPECT_EQ(preview.parent_path().filename(), "previews");
  EXPECT_NE(preview, scaled);

  // For a JPEG, keepPng and size 10 make no difference here: the file gets the name the unlimited
  // rendition gets and keeps the full width of 400.
  auto unscaled = pathOf(fulfilled("loadUnscaledImage", {{"imageID", id}, {"keepPng", true}, {"size", 10}}));
  EXPECT_EQ(unscaled.filename(), "9223372036854775807.jpg");
  EXPECT_EQ(readPicture(unscaled)->width, 400);

  // Scaling 400×300 to 100 gives 100×75. uploadSize and checksum must describe the very file the
  // URL points to.
  auto extended = fulfilled("loadScaledImageWithExtendedData", {{"imageID", id}, {"keepPng", false}, {"size", 100}});
  auto file = pathOf(extended.at("url"));
  EXPECT_EQ(extended.at("resizedWidth"), 100);
  EXPECT_EQ(extended.at("resizedHeight"), 75);
  EXPECT_EQ(extended.at("uploadSize"), fs::file_size(file));
  EXPECT_EQ(extended.at("checksum"), LocalURL::fromPath(file).checksum());
}

// Each answer must contain the callback ID f<callCount> followed by the expected failure.
// Malformed parameters, unknown prefixes and the bare "elsewhere" expect 12. Well-formed prefixed
// identifiers that match no current file expect 200. A file that fails to decode expects the
// renderer error payload.
TEST_F(PictureWebObjectTest, BadRequestsGetClearAnswers) {
  ASSERT_TRUE(writePicture(photos / "photo.jpg"));
  auto id = pictureIdentifier("photo.jpg");
  // Text saved with a .jpg name, so lookup succeeds and only decoding fails.
  std::ofstream(photos / "broken.jpg") << "no picture";
  struct Case {
    const char* function;
    nlohmann::json parameters;
    const char* failure;
  };
  // The prefixed photo.jpg identifier carries size 1 and time 2, which do not match the written
  // file, so it expects 200 rather than 12.
  const Case cases[] = {
      {"loadScaledImage", {{"imageID", id}}, "12"},
      {"loadScaledImage", {{"keepPng", true}}, "12"},
      {"loadScaledImage", {{"imageID", id}, {"keepPng", false}, {"size", 1e300}}, "12"},
      {"loadScaledImage", {{"imageID", id}, {"keepPng", false}, {"size", -5}}, "12"},
      {"loadScaledImage", {{"imageID", id}, {"keepPng", false}, {"size", "big"}}, "12"},
      {"loadScaledImage", {{"imageID", "Unknown+1+2"}, {"keepPng", false}}, "12"},
      {"loadScaledImage", {{"imageID", "TzFileSystemSourcePrefix+1+2+" + photosBookmark + "+photo.jpg"}, {"keepPng", false}}, "200"},
      {"loadImage", {{"imageID", pictureIdentifier("broken.jpg")}, {"keepPng", false}, {"size", 10}},
       R"({"couldNotCreateSource":{}})"},
      {"checkImage", "Unknown+a+b", "12"},
      {"checkImage", "TzFileSystemSourcePrefix+1+2+x+y.jpg", "200"},
      {"getItems", "TzFileSystemSourcePrefix+nobody+", "200"},
      {"getItems", "elsewhere", "12"},
      {"getPictureCount", folderIdentifier("gone"), "200"},
      {"removeFolder", "Unknown+a+", "12"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    auto statement = answer(c.function, c.parameters);
    // callCount is read after answer returns, so it names the call just made; the streamed case is
    // printed only on failure.
    EXPECT_THAT(statement, HasSubstr("(\"f" + std::to_string(callCount) + "\", " + c.failure + ")"))
        << c.function << " " << c.parameters.dump();
  }
}

// Moving the modification time makes the previously issued identifier stale, so checkImage and
// loadScaledImage answer 200 for it. An identifier computed afresh for the same file checks out
// again.
TEST_F(PictureWebObjectTest, ATouchedFileIsNoLongerThePicture) {
  ASSERT_TRUE(writePicture(photos / "photo.jpg"));
  auto id = pictureIdentifier("photo.jpg");
  EXPECT_EQ(fulfilled("checkImage", id), true);
  // UTIME_OMIT leaves the access time alone, so only the modification time changes, to 1000
  // seconds.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (photos / "photo.jpg").c_str(), times, 0), 0);
  EXPECT_THAT(answer("checkImage", id), HasSubstr(", 200)"));
  EXPECT_THAT(answer("loadScaledImage", {{"imageID", id}, {"keepPng", false}}), HasSubstr(", 200)"));
  EXPECT_EQ(fulfilled("checkImage", pictureIdentifier("photo.jpg")), true);
}

// A whole second is written "1600000000.0", never "1.6e+09", whose "+"
// would split the identifier in the wrong place.
TEST_F(PictureWebObjectTest, APictureWithARoundModificationTimeIsFoundByItsListedIdentifier) {
  ASSERT_TRUE(writePicture(photos / "round.jpg", {40, 30}));
  struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (photos / "round.jpg").c_str(), times, 0), 0);
  // With one picture, getItems answers in a single slice, and its id is
  // prefix+size+time+bookmark+name.
  auto slice = fulfilled("getItems", folderIdentifier());
  ASSERT_EQ(slice.at("items").size(), 1u);
  auto id = slice.at("items")[0].at("id").get<std::string>();
  EXPECT_EQ(id, "TzFileSystemSourcePrefix+" + std::to_string(fs::file_size(photos / "round.jpg")) +
                    "+1600000000.0+" + photosBookmark + "+round.jpg");
  EXPECT_EQ(fulfilled("checkImage", id), true);
  auto preview = fulfilled("loadImage", {{"imageID", id}, {"keepPng", false}, {"size", 20}});
  EXPECT_EQ(readPicture(pathOf(preview))->width, 20);
}

// Once a PNG kept as PNG is cached, smaller ones are cut from it.
TEST_F(PictureWebObjectTest, SmallerPngsKeptAsPngComeFromALargerCachedOne) {
  ASSERT_TRUE(writePicture(photos / "clear.png", {400, 300, 1, std::nullopt, true}));
  auto id = pictureIdentifier("clear.png");
  // Sizes run from large to small, so 50 and 20 are requested after the 100 rendition is cached.
  for (int size : {100, 50, 20}) {
    SCOPED_TRACE(size);
    auto url = fulfilled("loadScaledImage", {{"imageID", id}, {"keepPng", true}, {"size", size}});
    // On failure, the request is repeated only to print its raw answer statement.
    ASSERT_TRUE(url.is_string()) << answer("loadScaledImage", {{"imageID", id}, {"keepPng", true}, {"size", size}});
    auto facts = readPicture(pathOf(url));
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->loader, "pngload");
    EXPECT_EQ(facts->width, size);
  }
}

TEST_F(PictureWebObjectTest, ListsRootsAndFoldersInSlices) {
  // 120 pictures arrive as slices of at most 50: 50, 50, then 20.
  for (int i = 0; i < 120; ++i) {
    ASSERT_TRUE(writePicture(photos / ("p" + std::to_string(1000 + i) + ".png"), {2, 2}));
  }
  auto roots = fulfilled("getRootFolders", nullptr);
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].at("id"), folderIdentifier());
  // removable is a string, as are isLast and wasAborted in the slice flags.
  EXPECT_EQ(roots[0].at("removable"), "true");

  // The slices arrive asynchronously, so the statements call returns are ignored and three are
  // awaited.
  call("getItems", folderIdentifier());
  auto slices = successes(awaitStatements(3));
  ASSERT_EQ(slices.size(), 3u);
  std::vector<std::tuple<size_t, int, std::string>> seen;
  for (auto& slice : slices) {
    seen.emplace_back(slice.at("items").size(), slice.at("flags").at("sliceCount").get<int>(),
                      slice.at("flags").at("isLast").get<std::string>());
    EXPECT_EQ(slice.at("flags").at("wasAborted"), "false");
  }
  EXPECT_THAT(seen, ElementsAre(std::tuple{50u, 1, "false"}, std::tuple{50u, 2, "false"}, std::tuple{20u, 3, "true"}));
  EXPECT_EQ(slices[0].at("items")[0].at("id"), pictureIdentifier("p1000.png"));
  EXPECT_EQ(slices[0].at("items")[0].at("dimensionX"), 2);

  EXPECT_EQ(fulfilled("getPictureCount", folderIdentifier()), 120);
}

TEST_F(PictureWebObjectTest, RemovingAFolderAnswersNothing) {
  // Removing the only root answers with three removeCallBackWithID statements and no
  // callBackWithID, and afterwards no roots are listed.
  EXPECT_THAT(call("removeFolder", folderIdentifier()), ElementsAre(HasSubstr("removeCallBackWithID"),
                                                                     HasSubstr("removeCallBackWithID"),
                                                                     HasSubstr("removeCallBackWithID")));
  EXPECT_EQ(fulfilled("getRootFolders", nullptr), nlohmann::json::array());
  fs::create_directories(root / "chosen");
  // With chosenFolders set, presentOpenPanel makes root/chosen the single root, listed under its
  // last path component.
  chosenFolders = std::vector<std::string>{(root / "chosen").string()};
  call("presentOpenPanel", nullptr);
  auto roots = fulfilled("getRootFolders", nullptr);
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].at("name"), "chosen");
}

}  // namespace
}  // namespace atelier::test
