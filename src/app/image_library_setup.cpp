/*
 * Assembles the picture library at start. makeImageLibrary builds one shared ImageContext, a
 * file-system source over the user's folders, a retained-picture store and the photo-manager
 * source. It returns them bundled, so the caller keeps direct handles to the last two.
 * TestingMode::isOn switches to sample folders, throwaway bookmark directories and testing
 * discovery paths throughout. The remaining functions are adapters: the consent sheet through the
 * panels service, clearing the stored answer, and a downloader that forwards to the transfer
 * engine.
 */
#include "app/image_library_setup.h"

#include "core/app_info.h"
#include "core/app_paths.h"
#include "core/fatal.h"
#include "core/logging.h"
#include "core/resources.h"
#include "core/text_helpers.h"
#include "http/file_access_policy.h"
#include "images/image_context.h"
#include "images/media_library/album_root.h"
#include "images/media_library/media_library_image_source.h"
#include "images/retained_store_location.h"

#include <glib.h>

namespace fs = std::filesystem;

namespace atelier {
namespace {

// In testing mode only the resources' testFiles directory qualifies. A missing test directory, or
// a path that is not a directory, yields nullopt, and the error code is not reported.
std::optional<fs::path> defaultFolder() {
  if (TestingMode::isOn()) {
    auto samples = Resources::testDirectory();
    if (!samples) return std::nullopt;
    std::error_code ec;
    auto folder = *samples / "testFiles";
    return fs::is_directory(folder, ec) ? std::optional(folder) : std::nullopt;
  }
  // A new account or a desktop without xdg-user-dirs has no setting: ~/Pictures is still the place.
  auto pictures = AppPaths::picturesDirectory();
  // The absence is only logged; nullopt still goes on to addDefaultFolder.
  if (!pictures) logInfo("Images/ImageLibrary", "addDefaultFolder()", "No pictures folder: neither XDG_PICTURES_DIR nor $HOME/Pictures");
  return pictures;
}

std::optional<fs::path> bookmarksDirectory() {
  // In testing mode each run gets a fresh uuid-named temporary directory, so no bookmarks carry
  // over between runs. A failed create yields nullopt.
  if (!TestingMode::isOn()) return urlForDirectoryInApplicationSupport("Bookmarks", true);
  auto directory = AppPaths::temporaryDirectory() / uuidString();
  std::error_code ec;
  fs::create_directories(directory, ec);
  return ec ? std::nullopt : std::optional(directory);
}

// The photo managers' catalogues.
std::shared_ptr<MediaLibraryImageSource> makePhotoLibrarySource(UserDefaults& defaults, FolderIconProvider themeIcon,
                                                                 std::shared_ptr<const ImageContext> context) {
  MediaLibraryEnvironment environment;
  environment.context = std::move(context);
  environment.defaults = &defaults;
  environment.notificationCenter = &NotificationCenter::defaultCenter();
  environment.themeIcon = std::move(themeIcon);
  environment.snapshotDirectory = AppPaths::cacheDirectory() / "photo-libraries";
  environment.testingMode = TestingMode::isOn();
  // The discovery paths are resolved once, when the source is made, and captured by value; each
  // discover call rescans the catalogues at those paths.
  environment.discover = [paths = DiscoveryPaths::fromEnvironment(TestingMode::isOn())] {
    return discoverCatalogues(paths);
  };
  environment.mounts = systemMountPoint;
  return MediaLibraryImageSource::make(std::move(environment));
}

}  // namespace

PictureLibrary makeImageLibrary(UserDefaults& defaults, std::shared_ptr<platform::Panels> panels,
                                FolderIconProvider folderIcon) {
  // One context is shared by the file-system source, the retained store and the photo-library
  // source.
  auto context = std::make_shared<ImageContext>();
  context->renditionsDirectory = AppPaths::renditionsDirectory();
  context->iconsDirectory = AppPaths::cacheDirectory() / "icons";
  context->testingMode = TestingMode::isOn();
  // For example, a bundle name and a short version joined by a single space.
  context->software = AppInfo::bundleName() + " " + AppInfo::shortVersion();
  // Failure is fatal: fatalError receives the error text, so no library is returned without a
  // prepared renditions directory.
  if (auto prepared = prepareRenditionsDirectory(context->renditionsDirectory, defaults); !prepared) {
    fatalError("Error creating image base URL: " + prepared.error());
  }

  auto environment = std::make_shared<FileSystemEnvironment>();
  environment->bookmarks = std::make_shared<BookmarkAccess>(bookmarksDirectory());
  environment->context = context;
  environment->folderIcon = std::move(folderIcon);
  // Every root the source opens is passed to FileAccessPolicy::allow.
  environment->allowRoot = [](const fs::path& root) { FileAccessPolicy::allow(root); };
  environment->notificationCenter = &NotificationCenter::defaultCenter();

  // The chooser keeps its own copy of the panels pointer and returns nullopt without panels. It
  // accepts several directories in one pick.
  auto chooseFolders = [panels]() -> std::optional<std::vector<std::string>> {
    if (!panels) return std::nullopt;
    platform::OpenPanelOptions options;
    options.allowsDirectories = true;
    options.allowsMultipleSelection = true;
    options.title = Resources::localizedString("platform.openPanel.message");
    return panels->runOpenPanel(options);
  };
  auto source = std::make_shared<FileSystemImageSource>(environment, chooseFolders);
  source->addDefaultFolder(defaultFolder());
  auto retained = std::make_shared<RetainedImageSource>(retainedImagesDirectory(TestingMode::isOn()), context);
  // The folder icon is read from the environment, because the folderIcon parameter was already
  // moved there.
  auto photoLibraries = makePhotoLibrarySource(defaults, environment->folderIcon, context);
  // The photo-library source is held twice: inside PlatformPhotoLibrary and in the returned
  // struct.
  return {std::make_shared<ImageLibrary>(std::make_shared<PlatformPhotoLibrary>(source, photoLibraries), retained),
          retained, photoLibraries};
}

void askForPhotoLibraryConsent(MediaLibraryImageSource& photoLibraries, std::shared_ptr<platform::Panels> panels) {
  // Only button 0, the first label "Allow", counts as yes. Without panels the answer callback is
  // never invoked.
  photoLibraries.askForConsentAtStart([panels](std::function<void(bool)> answer) {
    if (!panels) return;
    panels->showAlertSheet({"Show your Shotwell and digiKam albums? " + AppInfo::displayName() + " only reads them.", "",
                            {"Allow", "Don't Allow"}},
                           [answer](int button) { answer(button == 0); });
  });
}

void forgetPhotoLibraryAnswer(UserDefaults& defaults) { defaults.removeObject(kPhotoLibraryAuthorizationKey); }

RetainedImageSource::Downloader makePictureDownloader(std::shared_ptr<FileTransfer> transfer) {
  return [transfer](const std::string& url, const fs::path& destination, const RetainedImageSource::HeaderFields& headers,
                    std::function<void(std::optional<GeneralError>)> completion) {
    // URL, destination, headers and completion pass through unchanged, with nullopt and an empty
    // value for the two arguments in between. The captured transfer lives as long as the
    // downloader.
    transfer->downloadFile(url, destination, headers, std::nullopt, {}, std::move(completion));
  };
}

}  // namespace atelier
