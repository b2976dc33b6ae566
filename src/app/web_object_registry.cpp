#include "app/web_object_registry.h"

#include "app/general_web_object.h"
#include "app/notifications_web_object.h"
#include "app/orientation_web_object.h"
#include "app/webview_web_object.h"
#include "core/app_info.h"
#include "images/picture_web_object.h"

namespace atelier {

std::vector<std::shared_ptr<WebObject>> makeWebObjects(const std::shared_ptr<HttpClient>& client,
                                                      const std::shared_ptr<ImageLibrary>& images,
                                                      const PictureKeeping& pictureKeeping) {
  // project, file, text and update join here as they are built.
  std::vector<std::shared_ptr<WebObject>> objects = {
      std::make_shared<GeneralWebObject>(client), std::make_shared<NotificationsWebObject>(),
      std::make_shared<OrientationWebObject>(), std::make_shared<WebviewWebObject>()};
  if (images) objects.push_back(std::make_shared<PictureWebObject>(images, TestingMode::isOn(), pictureKeeping));
  return objects;
}

}  // namespace atelier
