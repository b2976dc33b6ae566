#include "app/web_object_registry.h"

#include "app/general_web_object.h"
#include "app/notifications_web_object.h"
#include "app/orientation_web_object.h"
#include "app/webview_web_object.h"
#include "core/app_paths.h"
#include "core/resources.h"
#include "text/text_web_object.h"

namespace atelier {

std::vector<std::shared_ptr<WebObject>> makeWebObjects(const std::shared_ptr<HttpClient>& client,
                                                       std::function<double()> screenScaleFactor) {
  // picture, project, file and update join here as they are built.
  return {std::make_shared<GeneralWebObject>(client), std::make_shared<NotificationsWebObject>(),
          std::make_shared<OrientationWebObject>(), std::make_shared<WebviewWebObject>(),
          std::make_shared<TextWebObject>(TextWebObject::Options{
              Resources::directory() / "sync" / "bundleStorage" / "fonts", [] { return AppPaths::temporaryDirectory(); },
              std::move(screenScaleFactor), {}})};
}

}  // namespace atelier
