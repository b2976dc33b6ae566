#include "app/web_object_registry.h"

#include "app/file_open.h"
#include "app/general_web_object.h"
#include "app/notifications_web_object.h"
#include "app/orientation_web_object.h"
#include "app/webview_web_object.h"
#include "app/project_panels.h"
#include "app/project_pictures.h"
#include "core/app_info.h"
#include "core/app_paths.h"
#include "images/retained_store_location.h"
#include "projects/project_web_object.h"
#include "serving/load_save_module_web_object.h"
#include "transfer/file_web_object.h"

namespace atelier {
namespace {

// Its own picture library over the retained pictures, until the picture
// web object's library is handed in here.
std::shared_ptr<WebObject> makeProjectWebObject(const std::shared_ptr<platform::Panels>& panels) {
  auto context = std::make_shared<ImageContext>(ImageContext{.renditionsDirectory = AppPaths::renditionsDirectory(),
                                                             .iconsDirectory = AppPaths::cacheDirectory() / "icons",
                                                             .testingMode = TestingMode::isOn()});
  auto retained = std::make_shared<RetainedImageSource>(retainedImagesDirectory(TestingMode::isOn()), context);
  auto library = std::make_shared<ImageLibrary>(std::make_shared<PlatformPhotoLibrary>(nullptr), retained);
  return std::make_shared<ProjectWebObject>(std::make_shared<ProjectManager>(ProjectManager::Services{
      std::make_shared<LibraryProjectPictures>(library, retained), std::make_shared<DesktopProjectPanels>(panels),
      LoadSaveModuleWebObject::defaultProjectsFolder(), AppPaths::temporaryDirectory(), ZipExtractor()}));
}

}  // namespace

std::vector<std::shared_ptr<WebObject>> makeWebObjects(const std::shared_ptr<HttpClient>& client,
                                                       const std::shared_ptr<platform::Panels>& panels,
                                                       std::shared_ptr<FileTransfer> transfer) {
  // picture, text and update join here as they are built.
  std::vector<std::shared_ptr<WebObject>> objects = {
      std::make_shared<GeneralWebObject>(client), std::make_shared<NotificationsWebObject>(),
      std::make_shared<OrientationWebObject>(), std::make_shared<WebviewWebObject>()};
  if (!transfer && client) transfer = std::make_shared<FileTransfer>(client, FileTransfer::Options::application());
  if (transfer) {
    objects.push_back(std::make_shared<FileWebObject>(FileWebObject::Services{
        std::make_shared<MultiLevelFileStorage>(), transfer, std::make_shared<FileOpen>(panels),
        AppPaths::temporaryDirectory()}));
  }
  objects.push_back(makeProjectWebObject(panels));
  return objects;
}

}  // namespace atelier
