#include "app/app_delegate.h"

#include "app/close_manager.h"
#include "app/command_line.h"
#include "app/file_transfer_downloader.h"
#include "app/image_library_setup.h"
#include "app/modal_webview_controller.h"
#include "app/start_timeline.h"
#include "app/web_comm_platform_handler.h"
#include "app/window_geometry.h"
#include "core/app_info.h"
#include "core/app_paths.h"
#include "core/atomic_file_writer.h"
#include "core/branding.h"
#include "core/color.h"
#include "core/logging.h"
#include "core/main_queue.h"
#include "core/resources.h"
#include "http/local_url.h"
#include "images/watch_controller.h"
#include "serving/load_save_module_web_object.h"
#include "serving/request_proxy.h"
#include "storage/bundle_storages.h"
#include "updates/reachability_compat.h"

#include <filesystem>

namespace atelier {
AppDelegate::AppDelegate(DesktopServices services, std::shared_ptr<UserDefaults> defaults)
    : services_(std::move(services)) {
  storage_ = std::make_unique<DeviceStorageManager>(std::move(defaults));
  projectFiles_ = std::make_shared<ProjectFileOpener>(services_.application, NotificationCenter::defaultCenter());
  cookieManager_ = std::make_unique<CookieManager>(services_.webContext);
  // A page that registered no close handler cannot be asked: the user is.
  CloseManager::shared().noHandlerAnswer = [this] { askToQuit("platform.alert.quit.noAnswer"); };
  // A page that was asked but did not close: if its scripts still answer, it
  // declined; if they do not, it hangs and the user decides. A page showing
  // its own dialog is waiting for the user, not hanging.
  CloseManager::shared().pageIsAsking = [this] {
    return webViewController_ && webViewController_->isShowingScriptDialog();
  };
  CloseManager::shared().watchdog = [this] {
    auto answered = std::make_shared<bool>(false);
    if (webViewController_) {
      webViewController_->evaluateScript("true", [answered](std::optional<nlohmann::json>) { *answered = true; });
    }
    awaitProbe(answered);
  };
}

void AppDelegate::awaitProbe(std::shared_ptr<bool> answered) {
  MainQueue::postAfter(livenessSeconds, [this, alive = std::weak_ptr(lifetime_), answered] {
    auto& closer = CloseManager::shared();
    if (alive.expired() || !closer.watchdog || *answered || closer.reallyClose) return;
    // A dialog opened after the probe: the probe is answered once it closes.
    if (closer.pageIsAsking && closer.pageIsAsking()) return awaitProbe(answered);
    askToQuit("platform.alert.quit.notResponding");
  });
}

void AppDelegate::askToQuit(const char* reasonKey) {
  int answer = services_.panels->runAlert({Resources::localizedString("platform.alert.quit.title"),
                                           Resources::localizedString(reasonKey),
                                           {Resources::localizedString("platform.alert.button"),
                                            Resources::localizedString("platform.alert.button.cancel")}});
  if (answer != 0) return;
  CloseManager::shared().reallyClose = true;
  services_.application->terminate();
}

AppDelegate::~AppDelegate() {
  if (unsavedGeometry_) writeWindowGeometry(storage_->storage(), *unsavedGeometry_);
  ModalWebViewController::setCurrent(nullptr);
  if (menuController_) services_.window->setNextResponder(menuController_->nextResponder());
  CloseManager::shared().noHandlerAnswer = nullptr;
  CloseManager::shared().watchdog = nullptr;
  CloseManager::shared().pageIsAsking = nullptr;
  services_.window->setFileDropHandler({});
  WebviewManager::setShared(nullptr);
}

void AppDelegate::applicationDidFinishLaunching(int argc, char** argv) {
  TestingMode::setFromArguments(argc, argv);
  Log::setup();
  // The network's state goes into the values injected at document start, so
  // the monitor runs before the web view exists.
  ReachabilityCompat::shared().start();
  // Leftovers of an earlier run are removed before anything works there.
  AppPaths::temporaryDirectory();
  removeUnfinishedWrites();
  if (auto options = CommandLine::parse(argc, argv); options && options->askPhotoLibraries) {
    forgetPhotoLibraryAnswer(storage_->storage());
  }
  start_timeline::mark("logging");
  auto pictures = makeImageLibrary(storage_->storage(), services_.panels, services_.folderIcon);
  images_ = pictures.library;
  retainedImages_ = pictures.retainedImages;
  // Folders dropped on the window join the user's folders.
  folderDrop_ = std::make_shared<FolderDrop>(images_->platformLibrary()->fileSystemSource());
  services_.window->setFileDropHandler({[drop = folderDrop_](const auto& paths) { return drop->accepts(paths); },
                                        [drop = folderDrop_](const auto& paths) { return drop->perform(paths); }});

  start_timeline::mark("image library");
  webViewController_ = std::make_shared<WebviewManager>(services_.panels, makeNativeServices());
  WebviewManager::setShared(webViewController_);
  start_timeline::mark("server and storages");
  // Where the user left it, before it is first shown.
  if (auto geometry = readWindowGeometry(storage_->storage())) services_.window->restoreGeometry(*geometry);
  services_.window->setContent(webViewController_->webview());
  start_timeline::mark("window shown");
  webViewController_->load();
  start_timeline::mark("load requested");
  // The window is on screen: the question about the photo managers' albums has a window to sit on.
  askForPhotoLibraryConsent(*pictures.photoLibraries, services_.panels);

  services_.window->setDelegate(this);
  services_.window->setTitle(AppInfo::displayName());
  applyTitleBarColor();
  menuController_ = std::make_unique<MenuController>(webViewController_, services_.application);
  // The menu controller follows the window in the responder chain.
  platform::MenuResponder* next = services_.window->nextResponder();
  services_.window->setNextResponder(menuController_.get());
  menuController_->setNextResponder(next);
  appUpdater_->setup();
  checkPreferencesFile();
  MainQueue::postAfter(1.0, [this, alive = std::weak_ptr(lifetime_)] {
    if (!alive.expired()) checkModalStartPage();
  });
}

NativeServices AppDelegate::makeNativeServices() {
  // The cleaner comes first: starting the server clears the web view's
  // caches, and a changed port drops the old origin's data.
  auto cleaner = std::make_shared<WebCommPlatformHandler>(services_.webContext);
  auto client = std::make_shared<HttpClient>(AppPaths::dataDirectory() / "cookies.txt");
  NativeServices natives;
  natives.proxy = std::make_shared<RequestProxy>(&storage_->storage(), std::move(cleaner));
  natives.client = client;
  natives.storage = std::make_shared<MultiLevelFileStorage>();
  natives.transfer = std::make_shared<FileTransfer>(client, FileTransfer::Options::application());
  natives.screenScaleFactor = [window = std::weak_ptr(services_.window)] {
    auto shown = window.lock();
    return shown ? shown->backingScaleFactor() : 1.0;
  };
  natives.images = images_;
  natives.projectFiles = projectFiles_;
  natives.pictureKeeping = {retainedImages_, makePictureDownloader(natives.transfer), &WatchController::shared()};
  appUpdater_ = std::make_shared<AppUpdateManager>(client, services_.updateDialogs, services_.application,
                                                   storage_->sharedStorage());
  natives.appUpdater = appUpdater_;
  natives.updates = makeIncrementalUpdateManager(natives.transfer);
  return natives;
}

std::shared_ptr<IncrementalUpdateManager> AppDelegate::makeIncrementalUpdateManager(
    std::shared_ptr<FileTransfer> transfer) {
  // The bundle databases live for the process; the manager only points at them.
  auto& updated = UpdatedBundleStorage::shared();
  auto& shipped = ApplicationBundleStorage::shared();
  return std::make_shared<IncrementalUpdateManager>(
      std::make_shared<FileTransferDownloader>(std::move(transfer)), storage_->sharedStorage(),
      std::shared_ptr<UpdatedBundleStorage>(&updated, [](UpdatedBundleStorage*) {}),
      std::shared_ptr<DatabaseStorage>(&shipped, [](DatabaseStorage*) {}),
      IncrementalUpdateManager::Configuration{.baseURL = updated.dbURL().parent_path(),
                                              .applicationVersion = AppInfo::shortVersion(),
                                              .temporaryDirectory = AppPaths::temporaryDirectory()});
}

void AppDelegate::removeUnfinishedWrites() {
  // Saves killed in an earlier run left their temporary files beside their
  // targets: in the settings, the storages and the projects folder. Writes
  // of this run are younger and stay.
  std::vector<std::filesystem::path> folders = {UserDefaults::standardFile().parent_path(), AppPaths::dataDirectory()};
  if (auto projects = AppPaths::projectsDirectory()) folders.push_back(*projects);
  for (const auto& folder : folders) removeStaleAtomicWriteTemporaries(folder, true);
}

void AppDelegate::applyTitleBarColor() {
  if (auto color = brandingValue("meta.osx-title-bar-color")) {
    services_.window->setTitleBarColor(colorFromHexString(*color));
  }
}

void AppDelegate::openFile(const std::filesystem::path& file) { projectFiles_->open(file); }

void AppDelegate::checkPreferencesFile() {
  const auto& settings = storage_->storage();
  std::error_code ec;
  auto problem = settings.writeProblem();
  if (problem || !std::filesystem::exists(settings.file(), ec)) {
    if (!problem) problem = "the file " + settings.file().string() + " is missing";
    showWarningAlert(Resources::localizedString("platform.alert.brokenSettings", {*problem}));
    return;
  }
  // Set aside at this start only: the user hears of it once.
  if (const auto& aside = settings.setAsideFile()) {
    services_.panels->showNotice({Resources::localizedString("platform.alert.settingsReset.title"),
                                  Resources::localizedString("platform.alert.settingsReset", {aside->string()}),
                                  Resources::localizedString("platform.alert.button.showFolder"),
                                  [application = services_.application, folder = aside->parent_path()] {
                                    application->openFolder(folder);
                                  }});
  }
}

void AppDelegate::showWarningAlert(const std::string& informativeText) {
  services_.panels->showAlertSheet({Resources::localizedString("platform.alert.warning"), informativeText,
                                    {Resources::localizedString("platform.alert.button")}},
                                   [application = services_.application](int) {
                                     CloseManager::shared().reallyClose = true;
                                     application->terminate();
                                   });
}

void AppDelegate::checkModalStartPage() {
  auto page = Resources::urlForResource("index", "html", "sync/modalWebView/");
  if (!page) return;
  auto controller = ModalWebViewController::create(LocalURL::fromPath(*page).url, std::nullopt, {1380, 800},
                                                   [](std::optional<std::string>, std::optional<GeneralError>) {});
  ModalWebViewController::setCurrent(controller);
  if (controller) controller->show();
}

bool AppDelegate::applicationShouldTerminate() {
  auto& closer = CloseManager::shared();
  if (closer.reallyClose) return true;
  closer.requestClose();
  return false;
}

bool AppDelegate::windowShouldClose() {
  CloseManager::shared().requestClose();
  return false;
}

void AppDelegate::windowDidChangeGeometry(const platform::WindowGeometry& geometry) {
  const bool scheduled = unsavedGeometry_.has_value();
  unsavedGeometry_ = geometry;
  if (scheduled) return;
  MainQueue::postAfter(1.0, [this, alive = std::weak_ptr(lifetime_)] {
    if (alive.expired() || !unsavedGeometry_) return;
    writeWindowGeometry(storage_->storage(), *unsavedGeometry_);
    unsavedGeometry_.reset();
  });
}

void AppDelegate::windowWillEnterFullScreen() { services_.window->setMinimizeEnabled(false); }
void AppDelegate::windowWillExitFullScreen() { services_.window->setMinimizeEnabled(true); }

}  // namespace atelier
