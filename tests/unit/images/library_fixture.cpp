#include "unit/images/library_fixture.h"

#include "core/main_queue.h"
#include "images/identifier.h"
#include "images/image.h"

namespace fs = std::filesystem;

namespace atelier::test {

LibraryFixture::LibraryFixture() {
  context->renditionsDirectory = root / "cache" / "imagesv2";
  context->iconsDirectory = root / "cache" / "icons";
  context->software = "Atelier 1.2";
  fs::create_directories(photos);
  bookmarks = std::make_shared<BookmarkAccess>(root / "Bookmarks");
  fs::create_directories(root / "Bookmarks");
  environment = makeEnvironment(bookmarks);
  source = std::make_shared<FileSystemImageSource>(environment, [this] { return chosenFolders; });
  photosBookmark = bookmarks->addBookmark(photos, "PHOTOS").value();
  library = std::make_shared<ImageLibrary>(std::make_shared<PlatformPhotoLibrary>(source));
  webObject = std::make_shared<PictureWebObject>(library, false);
  handler = std::make_unique<MessageHandler>(std::vector<std::shared_ptr<WebObject>>{webObject});
  handler->setWebview(page);
}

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

std::string LibraryFixture::folderIdentifier(const std::string& relativePath) const {
  return "TzFileSystemSourcePrefix+" + photosBookmark + "+" + relativePath;
}

std::vector<std::string> LibraryFixture::call(const std::string& function, const nlohmann::json& parameters) {
  auto id = std::to_string(++callCount);
  nlohmann::json body = {{"name", "picture." + function}, {"success", "s" + id}, {"failure", "f" + id},
                         {"extraCallback", "a" + id}};
  if (!parameters.is_null()) body["parameters"] = parameters.dump();
  handler->userContentController(body);
  return page->take();
}

std::vector<std::string> LibraryFixture::awaitStatements(size_t count, double seconds) {
  std::vector<std::string> all;
  MainQueue::runUntil(
      [&] {
        auto more = page->take();
        all.insert(all.end(), more.begin(), more.end());
        size_t answers = 0;
        for (auto& statement : all) answers += statement.starts_with("__bridge.callBackWithID") ? 1 : 0;
        return answers >= count;
      },
      seconds);
  return all;
}

std::vector<nlohmann::json> LibraryFixture::successes(const std::vector<std::string>& statements) const {
  std::vector<nlohmann::json> values;
  for (const auto& statement : statements) {
    static const std::string prefix = "__bridge.callBackWithID(\"s";
    if (!statement.starts_with(prefix)) continue;
    auto comma = statement.find(", ");
    if (comma == std::string::npos) continue;
    values.push_back(nlohmann::json::parse(statement.substr(comma + 2, statement.size() - comma - 3)));
  }
  return values;
}

}  // namespace atelier::test
