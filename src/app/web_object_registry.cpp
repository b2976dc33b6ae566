#include "app/web_object_registry.h"

#include "app/general_web_object.h"
#include "app/notifications_web_object.h"
#include "app/orientation_web_object.h"
#include "app/webview_web_object.h"
#include "updates/update_web_object.h"

namespace atelier {

std::vector<std::shared_ptr<WebObject>> makeWebObjects(const NativeServices& natives) {
  // picture, project, file and text join here as they are built.
  std::vector<std::shared_ptr<WebObject>> objects = {
      std::make_shared<GeneralWebObject>(natives.client, natives.appUpdater),
      std::make_shared<NotificationsWebObject>(), std::make_shared<OrientationWebObject>(),
      std::make_shared<WebviewWebObject>()};
  if (natives.updates) objects.push_back(std::make_shared<UpdateWebObject>(natives.updates));
  return objects;
}

}  // namespace atelier
