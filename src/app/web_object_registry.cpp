/*
 * Builds, in a fixed order, the web objects the page's bridge can call, choosing which to include
 * from the native services that are present. The general, notifications, orientation, webview and
 * text objects are always built. The file object needs a transfer engine, either given or made on
 * the client. Picture needs an image library, project needs that library plus retained images, and
 * update needs an update service. Project shares picture's library and retained pictures, and
 * reports file use to the project files service when there is one.
 */
#include "app/web_object_registry.h"

#include "app/file_open.h"
#include "app/general_web_object.h"
#include "app/notifications_web_object.h"
#include "app/orientation_web_object.h"
#include "app/project_panels.h"
#include "app/project_pictures.h"
#include "app/webview_web_object.h"
#include "core/app_info.h"
#include "core/app_paths.h"
#include "core/device_storage_manager.h"
#include "core/resources.h"
#include "images/picture_web_object.h"
#include "projects/project_web_object.h"
#include "serving/load_save_module_web_object.h"
#include "text/text_web_object.h"
#include "transfer/file_web_object.h"
#include "updates/update_web_object.h"

namespace atelier {

std::vector<std::shared_ptr<WebObject>> makeWebObjects(const NativeServices& natives,
                                                       const std::shared_ptr<platform::Panels>& panels) {
  std::vector<std::shared_ptr<WebObject>> objects = {
      std::make_shared<GeneralWebObject>(natives.client, natives.appUpdater), std::make_shared<NotificationsWebObject>(),
      std::make_shared<OrientationWebObject>(), std::make_shared<WebviewWebObject>()};
  // Falls back to a transfer of its own on the client; with neither a transfer nor a client, no
  // file object is built.
  auto transfer = natives.transfer;
  if (!transfer && natives.client) {
    transfer = std::make_shared<FileTransfer>(natives.client, FileTransfer::Options::application());
  }
  if (transfer) {
    // Storage defaults to a multi-level file storage when the natives give none.
    auto storage = natives.storage ? natives.storage : std::make_shared<MultiLevelFileStorage>();
    objects.push_back(std::make_shared<FileWebObject>(FileWebObject::Services{
        storage, transfer, std::make_shared<FileOpen>(panels),
        AppPaths::temporaryDirectory()}));
  }
  // The font directory is fixed under the resources, while the temporary directory is passed as a
  // function, so the text object looks it up when it calls it rather than receiving one path now.
  objects.push_back(std::make_shared<TextWebObject>(
      TextWebObject::Options{Resources::directory() / "sync" / "bundleStorage" / "fonts",
                             [] { return AppPaths::temporaryDirectory(); }, natives.screenScaleFactor, {}}));
  if (natives.images) {
    objects.push_back(std::make_shared<PictureWebObject>(natives.images, TestingMode::isOn(), natives.pictureKeeping));
  }
  if (natives.images && natives.pictureKeeping.retainedImages) {
    // Projects take their pictures from the same library and retained pictures as "picture".
    auto files = natives.projectFiles;
    // Captures the pointer, so the project panels and the project object report to the same
    // service; without a project files service the use is noted nowhere.
    auto used = [files](const std::filesystem::path& file) {
      if (files) files->noteUsed(file);
    };
    // Settings stay null when no shared device storage manager exists.
    auto settings = DeviceStorageManager::shared() ? &DeviceStorageManager::shared()->storage() : nullptr;
    auto projectPanels = std::make_shared<DesktopProjectPanels>(
        panels, DesktopProjectPanels::Places{AppPaths::projectsDirectory(), AppPaths::picturesDirectory(), settings, used});
    ProjectWebObject::Hooks hooks{nullptr, used};
    // Without a project files service, wasHandedOver stays unset in the hooks.
    if (files) hooks.wasHandedOver = [files](const std::filesystem::path& file) { return files->wasHandedOver(file); };
    objects.push_back(std::make_shared<ProjectWebObject>(
        std::make_shared<ProjectManager>(ProjectManager::Services{
            std::make_shared<LibraryProjectPictures>(natives.images, natives.pictureKeeping.retainedImages),
            projectPanels, AppPaths::projectsDirectory(), AppPaths::temporaryDirectory(),
            ZipExtractor()}),
        std::move(hooks)));
  }
  // Added last, so update is the final name in the list the page receives.
  if (natives.updates) objects.push_back(std::make_shared<UpdateWebObject>(natives.updates));
  return objects;
}

}  // namespace atelier
