#pragma once

#include "app/cookie_manager.h"
#include "app/project_file_opener.h"
#include "app/webview_manager.h"
#include "core/device_storage_manager.h"
#include "images/file_system_environment.h"
#include "images/folder_drop.h"
#include "images/retained_image_source.h"
#include "menu/menu_controller.h"
#include "platform/main_window.h"
#include "platform/panels.h"
#include "platform/update_dialogs.h"

#include <memory>
#include <optional>
#include <string>

namespace atelier {

class FileTransfer;

// What the desktop layer hands the application at start.
struct DesktopServices {
  std::shared_ptr<platform::MainWindow> window;
  std::shared_ptr<platform::Panels> panels;
  std::shared_ptr<platform::Application> application;
  std::shared_ptr<platform::WebContext> webContext;
  // The desktop's folder icons for the picture library; may be empty.
  FolderIconProvider folderIcon;
  std::shared_ptr<platform::UpdateDialogs> updateDialogs;  // the application's own update offers
};

// The application's start-up order, and quit and close routed to the page.
// Main thread only.
class AppDelegate : public platform::MainWindowDelegate {
 public:
  // Creates the two singletons; a second one of either stops the process.
  AppDelegate(DesktopServices services, std::shared_ptr<UserDefaults> defaults);
  ~AppDelegate() override;

  void applicationDidFinishLaunching(int argc, char** argv);
  // True: terminate now. False: the page was asked and will decide.
  bool applicationShouldTerminate();
  bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }

  bool windowShouldClose() override;
  void windowWillEnterFullScreen() override;
  void windowWillExitFullScreen() override;
  // Kept in the settings a moment after the last change (a drag reports many).
  void windowDidChangeGeometry(const platform::WindowGeometry& geometry) override;

  // A project file handed to the application (command line, file manager,
  // a second start): it reaches the page (see ProjectFileOpener).
  void openFile(const std::filesystem::path& file);

  // The warning that quits when dismissed.
  void showWarningAlert(const std::string& informativeText);
  void checkPreferencesFile();

  const std::shared_ptr<WebviewManager>& webViewController() const { return webViewController_; }
  MenuController* menuController() const { return menuController_.get(); }
  const std::shared_ptr<ImageLibrary>& pictureLibrary() const { return images_; }
  // Opens sync/modalWebView/index.html, when the bundle has one.
  void checkModalStartPage();
  // How long the page's scripts may take to answer the watchdog's probe.
  double livenessSeconds = 2;

 private:
  // The server, the native requests' client and the storages, built here
  // and handed down.
  NativeServices makeNativeServices();
  std::shared_ptr<IncrementalUpdateManager> makeIncrementalUpdateManager(std::shared_ptr<FileTransfer> transfer);
  void applyTitleBarColor();
  // Removes temporary files that killed writes of earlier runs left.
  void removeUnfinishedWrites();
  void askToQuit(const char* reasonKey);
  // Asks the user once the probe has had livenessSeconds without an answer.
  void awaitProbe(std::shared_ptr<bool> answered);

  DesktopServices services_;
  std::unique_ptr<DeviceStorageManager> storage_;
  std::unique_ptr<CookieManager> cookieManager_;
  std::shared_ptr<WebviewManager> webViewController_;
  std::unique_ptr<MenuController> menuController_;
  std::shared_ptr<ImageLibrary> images_;
  std::shared_ptr<RetainedImageSource> retainedImages_;
  std::shared_ptr<FolderDrop> folderDrop_;
  std::shared_ptr<AppUpdateManager> appUpdater_;
  std::shared_ptr<ProjectFileOpener> projectFiles_;
  std::optional<platform::WindowGeometry> unsavedGeometry_;
  // Timers hold it weakly: they may fire after the delegate is gone.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace atelier
