/*
 * Builds the picture library fixture: an image context whose caches sit in the fresh root, a
 * bookmark store with the photos folder bookmarked, a folder source whose chooser answers with
 * chosenFolders, and a library, web object and bridge stacked on that source. The helpers build
 * picture and folder identifiers with the same fields, in the same order, that the source parses,
 * and run bridge calls with callback names unique to each call.
 */
#include "unit/images/library_fixture.h"

#include "images/identifier.h"
#include "images/image.h"

namespace fs = std::filesystem;

namespace atelier::test {

// Each member below is built from the ones made before it, so the order of these steps matters.
LibraryFixture::LibraryFixture() {
  context->renditionsDirectory = root / "cache" / "imagesv2";
  context->iconsDirectory = root / "cache" / "icons";
  context->software = "Atelier 1.2";
  fs::create_directories(photos);
  bookmarks = std::make_shared<BookmarkAccess>(root / "Bookmarks");
  fs::create_directories(root / "Bookmarks");
  environment = makeEnvironment(bookmarks);
  // The chooser closure reads chosenFolders at each call, so a test sets it before
  // presentOpenPanel; an empty optional acts as a cancelled choice.
  source = std::make_shared<FileSystemImageSource>(environment, [this] { return chosenFolders; });
  photosBookmark = bookmarks->addBookmark(photos, "PHOTOS").value();
  library = std::make_shared<ImageLibrary>(std::make_shared<PlatformPhotoLibrary>(source));
  webObject = std::make_shared<PictureWebObject>(library, false);
  bridge = std::make_unique<BridgeHarness>(std::vector<std::shared_ptr<WebObject>>{webObject});
}

// Shares the fixture's context and posts to the default center, the one test fixtures observe for
// root changes.
std::shared_ptr<FileSystemEnvironment> LibraryFixture::makeEnvironment(std::shared_ptr<BookmarkAccess> access) const {
  auto made = std::make_shared<FileSystemEnvironment>();
  made->bookmarks = std::move(access);
  made->context = context;
  made->notificationCenter = &NotificationCenter::defaultCenter();
  return made;
}

std::string LibraryFixture::pictureIdentifier(const std::string& relativePath) const {
  return picture(relativePath)->identifier();
}

// Builds the identifier from the file's current size and nanosecond modification time; if the
// source refuses it, the result is null, while a missing file makes file_size throw.
std::shared_ptr<Image> LibraryFixture::picture(const std::string& relativePath) const {
  auto file = photos / relativePath;
  auto size = fs::file_size(file);
  struct stat facts {};
  ::stat(file.c_str(), &facts);
  double modified = static_cast<double>(facts.st_mtim.tv_sec) + static_cast<double>(facts.st_mtim.tv_nsec) / 1e9;
  std::shared_ptr<Image> found;
  source->image(joinIdentifier({"TzFileSystemSourcePrefix", std::to_string(size), formatSeconds(modified),
                                photosBookmark, relativePath}),
                [&](ImageResult result) { found = result.value_or(nullptr); });
  return found;
}

// An empty relative path gives a trailing '+', which names the photos folder itself.
std::string LibraryFixture::folderIdentifier(const std::string& relativePath) const {
  return "TzFileSystemSourcePrefix+" + photosBookmark + "+" + relativePath;
}

// Each call gets its own callback names from a running counter, e.g. the third call uses s3, f3
// and a3, so answers can be matched to calls; null parameters send no argument at all.
std::vector<std::string> LibraryFixture::call(const std::string& function, const nlohmann::json& parameters) {
  auto id = std::to_string(++callCount);
  auto success = "s" + id, failure = "f" + id, extra = "a" + id;
  return bridge->call("picture." + function, parameters.is_null() ? std::nullopt : std::optional(parameters.dump()),
                      {.success = success, .failure = failure, .extra = extra});
}

std::vector<std::string> LibraryFixture::awaitStatements(size_t count, double seconds) {
  return bridge->awaitAnswers(count, seconds);
}

// Keeps only answers to success callbacks that carry a payload; a payload that is not JSON makes
// parse throw.
std::vector<nlohmann::json> LibraryFixture::successes(const std::vector<std::string>& statements) const {
  std::vector<nlohmann::json> values;
  for (const auto& answer : BridgeHarness::answersIn(statements)) {
    if (answer.id.starts_with("s") && !answer.payload.empty()) values.push_back(nlohmann::json::parse(answer.payload));
  }
  return values;
}

}  // namespace atelier::test
