/*
 * Tests how an Image produces scaled renditions, using a blocking helper. render asks
 * scaledImageURL for the target path, then starts renderScaledImage and waits on a condition
 * variable until the callback reports a path or an error. The cases cover orientation and capture
 * dates, when PNG output is kept, and the unlimited size. They also cover choosing the smallest
 * larger cached rendition as the source, and failing without leaving files behind. The remaining
 * cases cover rewrites that keep the earlier file and emptying the cache folder when its recorded
 * version differs.
 */
#include "core/user_defaults.h"
#include "images/image.h"
#include "images/image_metadata.h"
#include "images/image_renderer.h"
#include "unit/images/library_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

namespace fs = std::filesystem;

namespace atelier::test {
namespace {

class Renditions : public LibraryFixture {
 protected:
  // Renders and waits; the rendition's location or the error.
  std::expected<fs::path, ImageError> render(const std::shared_ptr<Image>& image, int64_t size, bool keepPng,
                                             bool preview = false) {
    auto location = image->scaledImageURL(size, preview, keepPng);
    // No rendering is attempted when no location can be made for this size.
    if (!location) return std::unexpected(location.error());
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::expected<LocalURL, ImageError>> result;
    image->renderScaledImage(size, *location, keepPng, [&](std::expected<LocalURL, ImageError> answer) {
      std::lock_guard lock(mutex);
      result = answer;
      done.notify_all();
    });
    std::unique_lock lock(mutex);
    done.wait_for(lock, std::chrono::seconds(30), [&] { return result.has_value(); });
    if (!result || !*result) return std::unexpected(result ? result->error() : ImageError(GeneralError::unknown));
    EXPECT_EQ((*result)->path(), *location);
    return *location;
  }
};

// EXIF orientation 6 is a quarter turn, so a 400×300 file measures 300×400. A 200 rendition then
// fits the long side at 150×200 and is written upright with orientation 1.
TEST_F(Renditions, QuarterTurnedPhotoIsMeasuredAndRenderedUpright) {
  ASSERT_TRUE(writePicture(photos / "turned.jpg", {400, 300, 6, "2021:03:04 05:06:07"}));
  auto image = picture("turned.jpg");
  EXPECT_EQ(image->size(), (PixelSize{300, 400}));
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from zero. The capture time carries no zone, so it is read
  // as local time, and tm_isdst -1 lets mktime decide about daylight saving.
  local.tm_year = 121, local.tm_mon = 2, local.tm_mday = 4, local.tm_hour = 5, local.tm_min = 6, local.tm_sec = 7;
  local.tm_isdst = -1;
  EXPECT_EQ(image->exifDate(), static_cast<double>(std::mktime(&local)));
  // toJSON reports exifDate in milliseconds, while exifDate() gives seconds.
  EXPECT_EQ(image->toJSON().at("exifDate").get<double>(), *image->exifDate() * 1000);

  auto rendition = render(image, 200, false);
  ASSERT_TRUE(rendition.has_value());
  EXPECT_EQ(rendition->filename(), "200.jpg");
  EXPECT_EQ(rendition->parent_path().filename(), "highquality");
  auto facts = readPicture(*rendition);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->width, 150);
  EXPECT_EQ(facts->height, 200);
  EXPECT_EQ(facts->orientation, 1);
  EXPECT_EQ(facts->software, "Atelier 1.2");
}

TEST_F(Renditions, WithoutCaptureDateTheFileDateStandsIn) {
  ASSERT_TRUE(writePicture(photos / "plain.png", {20, 10}));
  auto image = picture("plain.png");
  struct statx facts {};
  ASSERT_EQ(::statx(AT_FDCWD, (photos / "plain.png").c_str(), 0, STATX_BTIME | STATX_MTIME, &facts), 0);
  // The birth time is used when statx reports one, otherwise the modification time, with
  // nanoseconds added as a fraction of a second.
  auto stamp = (facts.stx_mask & STATX_BTIME) ? facts.stx_btime : facts.stx_mtime;
  EXPECT_EQ(image->exifDate(), static_cast<double>(stamp.tv_sec) + static_cast<double>(stamp.tv_nsec) / 1e9);
  EXPECT_EQ(image->size(), (PixelSize{20, 10}));
}

TEST_F(Renditions, PngIsKeptOnlyWhenAskedAndOwnedByThePicture) {
  ASSERT_TRUE(writePicture(photos / "clear.png", {40, 20, 1, std::nullopt, true}));
  ASSERT_TRUE(writePicture(photos / "scan.tif", {40, 20}));
  // HEIC is tried only when writePicture manages to produce it on this system.
  const bool heic = writePicture(photos / "phone.heic", {40, 20});
  struct Case {
    const char* file;
    bool keepPng;
    const char* name;
    const char* loader;
  };
  // Only a PNG source requested with keepPng yields a .png. A PNG without keepPng, and TIFF or
  // HEIC even with it, become JPEG.
  std::vector<Case> cases = {{"clear.png", true, "30.png", "pngload"},
                             {"clear.png", false, "30.jpg", "jpegload"},
                             {"scan.tif", true, "30.jpg", "jpegload"}};
  if (heic) cases.push_back({"phone.heic", true, "30.jpg", "jpegload"});
  for (const auto& c : cases) {
    auto rendition = render(picture(c.file), 30, c.keepPng);
    ASSERT_TRUE(rendition.has_value()) << c.file;
    EXPECT_EQ(rendition->filename(), c.name) << c.file;
    EXPECT_EQ(readPicture(*rendition)->loader, c.loader) << c.file;
    EXPECT_EQ(readPicture(*rendition)->width, 30) << c.file;
  }
}

TEST_F(Renditions, UnlimitedRenditionKeepsTheFullSize) {
  ASSERT_TRUE(writePicture(photos / "big.jpg", {300, 200}));
  // kUnlimitedPixelSize names the file by its numeric value and renders at the original 300×200.
  auto rendition = render(picture("big.jpg"), kUnlimitedPixelSize, false);
  ASSERT_TRUE(rendition.has_value());
  EXPECT_EQ(rendition->filename(), "9223372036854775807.jpg");
  EXPECT_EQ(readPicture(*rendition)->width, 300);
  EXPECT_EQ(readPicture(*rendition)->height, 200);
}

// The source for size s is the smallest cached rendition strictly larger than s, else the
// original. For example, 1000 picks 1500.jpg, while 1500 and 2000 find none larger and use the
// original. A preview of 300 also draws on highquality 800 although previews is empty. abc.jpg and
// 3000.png are never chosen here.
TEST_F(Renditions, SourceIsTheSmallestLargerRendition) {
  ASSERT_TRUE(writePicture(photos / "photo.jpg"));
  auto image = picture("photo.jpg");
  auto highQuality = image->scaledImageURL(800, false, false)->parent_path();
  // One-byte placeholders are enough, because the choice is made from names alone.
  for (auto name : {"800.jpg", "1500.jpg", "abc.jpg", "3000.png"}) std::ofstream(highQuality / name) << "x";
  ASSERT_TRUE(image->scaledImageURL(300, true, false).has_value());  // an empty "previews"
  struct Case {
    int64_t size;
    bool preview;
    fs::path expected;
  };
  const Case cases[] = {{1000, false, highQuality / "1500.jpg"},
                        {1500, false, photos / "photo.jpg"},
                        {2000, false, photos / "photo.jpg"},
                        {300, true, highQuality / "800.jpg"},
                        {100, false, highQuality / "800.jpg"}};
  for (const auto& c : cases) {
    auto chosen = image->sourceURL(c.size, false, c.preview);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->value_or(""), c.expected) << c.size;
  }
  // In testing mode the cache is bypassed and the original is the source even where 1500.jpg would
  // qualify.
  context->testingMode = true;
  EXPECT_EQ(image->sourceURL(1000, false, false)->value_or(""), photos / "photo.jpg");
}

TEST_F(Renditions, BadFilesFailWithoutLeavingARendition) {
  ASSERT_TRUE(writePicture(photos / "whole.jpg", {2000, 1500}));
  std::ifstream in(photos / "whole.jpg", std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  // A JPEG cut to three quarters of its bytes and a text file must both fail with an
  // ImageRendererError, log something and leave the highquality folder empty.
  std::ofstream(photos / "cut.jpg", std::ios::binary) << bytes.substr(0, bytes.size() * 3 / 4);
  std::ofstream(photos / "text.jpg") << "not a picture at all";
  for (auto file : {"cut.jpg", "text.jpg"}) {
    LogCapture log;
    auto image = picture(file);
    auto rendition = render(image, 100, false);
    ASSERT_FALSE(rendition.has_value()) << file;
    EXPECT_TRUE(std::holds_alternative<ImageRendererError>(rendition.error())) << file;
    EXPECT_FALSE(log.lines().empty());
    EXPECT_TRUE(directoryEntries(image->scaledImageURL(100, false, false)->parent_path()).empty()) << file;
  }
  // The error's payload is its case name as a JSON key holding an empty object.
  EXPECT_EQ(toPayload(ImageError(ImageRendererError::couldNotCreateSource)).value(), R"({"couldNotCreateSource":{}})");
}

TEST_F(Renditions, SmallerRenditionsAreCutFromACachedOneWithItsFacts) {
  ASSERT_TRUE(writePicture(photos / "turned.jpg", {1200, 900, 6, "2021:03:04 05:06:07"}));
  auto image = picture("turned.jpg");
  // Once 1000 is cached, every smaller size is cut from it and keeps the upright orientation, the
  // software tag and the capture date. Turned, 1200×900 is 900×1200, so a height of 999 gives a
  // width of 999×0.75 = 749.25, written as 749.
  auto first = render(image, 1000, false);
  ASSERT_TRUE(first.has_value());
  struct Case {
    int64_t size;
    int width;
    int height;
  };
  // 100 is shrunk while decoding, 300 and 999 only resampled.
  for (const auto& c : {Case{999, 749, 999}, Case{300, 225, 300}, Case{100, 75, 100}}) {
    ASSERT_EQ(image->sourceURL(c.size, false, false)->value_or(""), *first);
    auto rendition = render(image, c.size, false);
    ASSERT_TRUE(rendition.has_value()) << c.size;
    auto facts = readPicture(*rendition);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->width, c.width) << c.size;
    EXPECT_EQ(facts->height, c.height) << c.size;
    EXPECT_EQ(facts->orientation, 1) << c.size;
    EXPECT_EQ(facts->software, "Atelier 1.2") << c.size;
    EXPECT_EQ(readImageMetadata(*rendition)->dateTimeOriginal, "2021:03:04 05:06:07") << c.size;
    // Each rendition is deleted so the next size still finds 1000 as its smallest larger source.
    fs::remove(*rendition);
  }
  // A damaged cached rendition fails cleanly.
  std::ifstream in(*first, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  in.close();
  // Halving the cached 1000 file makes the 300 render fail, and no 300.jpg is left beside it.
  std::ofstream(*first, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
  LogCapture log;
  auto cut = render(image, 300, false);
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(std::holds_alternative<ImageRendererError>(cut.error()));
  EXPECT_THAT(directoryEntries(first->parent_path()), ::testing::ElementsAre("1000.jpg"));
}

TEST_F(Renditions, AFailedRewriteLeavesTheEarlierRenditionWhole) {
  ASSERT_TRUE(writePicture(photos / "photo.jpg", {300, 200}));
  auto image = picture("photo.jpg");
  auto first = render(image, 100, false);
  ASSERT_TRUE(first.has_value());
  std::ifstream in(*first, std::ios::binary);
  std::string before(std::istreambuf_iterator<char>(in), {});
  {
    // Inside this scope the second render of 100 fails. The earlier file must stay byte-for-byte
    // the same and be the only entry, so the failed write cannot have gone straight into 100.jpg.
    FileSizeLimit limit(64);
    auto again = render(image, 100, false);
    EXPECT_FALSE(again.has_value());
  }
  std::ifstream after(*first, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), before);
  EXPECT_THAT(directoryEntries(first->parent_path()), ::testing::ElementsAre("100.jpg"));
}

// A differing recorded TzImageCacheVersion empties the folder and records 1. Once recorded, a
// second call keeps new content, and a path beneath a regular file fails.
TEST(RenditionCache, AnOtherVersionEmptiesTheFolderOnce) {
  auto root = freshDirectory("cache-version");
  auto directory = root / "imagesv2";
  fs::create_directories(directory / "old");
  UserDefaults defaults(root / "defaults.json");
  ASSERT_TRUE(prepareRenditionsDirectory(directory, defaults).has_value());
  EXPECT_TRUE(directoryEntries(directory).empty());
  EXPECT_EQ(defaults.integerForKey("TzImageCacheVersion"), 1);
  fs::create_directories(directory / "kept");
  ASSERT_TRUE(prepareRenditionsDirectory(directory, defaults).has_value());
  EXPECT_THAT(directoryEntries(directory), ::testing::ElementsAre("kept"));
  std::ofstream(root / "file") << "x";
  EXPECT_FALSE(prepareRenditionsDirectory(root / "file" / "imagesv2", defaults).has_value());
}

}  // namespace
}  // namespace atelier::test
