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
#include "images/picture_web_object.h"
#include "projects/project_web_object.h"
#include "serving/load_save_module_web_object.h"
#include "transfer/file_web_object.h"

namespace atelier {

std::vector<std::shared_ptr<WebObject>> makeWebObjects(const std::shared_ptr<HttpClient>& client,
                                                       const std::shared_ptr<platform::Panels>& panels,
                                                       std::shared_ptr<FileTransfer> transfer,
                                                       const std::shared_ptr<ImageLibrary>& images,
                                                       const PictureKeeping& pictureKeeping) {
  // text and update join here as they are built.
  std::vector<std::shared_ptr<WebObject>> objects = {
      std::make_shared<GeneralWebObject>(client), std::make_shared<NotificationsWebObject>(),
      std::make_shared<OrientationWebObject>(), std::make_shared<WebviewWebObject>()};
  if (images) objects.push_back(std::make_shared<PictureWebObject>(images, TestingMode::isOn(), pictureKeeping));
  if (images && pictureKeeping.retainedImages) {
    // Projects take their pictures from the same library and retained pictures as "picture".
    objects.push_back(std::make_shared<ProjectWebObject>(std::make_shared<ProjectManager>(ProjectManager::Services{
        std::make_shared<LibraryProjectPictures>(images, pictureKeeping.retainedImages),
        std::make_shared<DesktopProjectPanels>(panels), LoadSaveModuleWebObject::defaultProjectsFolder(),
        AppPaths::temporaryDirectory(), ZipExtractor()})));
  }
  if (!transfer && client) transfer = std::make_shared<FileTransfer>(client, FileTransfer::Options::application());
  if (transfer) {
    objects.push_back(std::make_shared<FileWebObject>(FileWebObject::Services{
        std::make_shared<MultiLevelFileStorage>(), transfer, std::make_shared<FileOpen>(panels),
        AppPaths::temporaryDirectory()}));
  }
  return objects;
}

}  // namespace atelier
