#pragma once

#include "app/app_update_manager.h"
#include "bridge/web_object.h"
#include "http/http_client.h"

#include <memory>

namespace atelier {

// "general": native log, notifications, links, settings queries, the
// ready signal, quitting and the close-request handshake, the progress
// window, and functions other platforms need that do nothing here.
// Built, called and destroyed on the main thread, like every web object.
class GeneralWebObject : public WebObject {
 public:
  // "removeCookie" drops cookies from the native requests' store; with an
  // application updater, "updateApplication" asks it to check.
  explicit GeneralWebObject(std::shared_ptr<HttpClient> client,
                            std::weak_ptr<const AppUpdateManager> appUpdater = {});
};

// The page's notification request: "message", "duration" (seconds), "type".
struct NotificationRequest {
  enum class Type { toast, banner, badge };
  std::string message;
  double duration = 0;
  Type type = Type::toast;
};
void from_json(const nlohmann::json& json, NotificationRequest& request);

}  // namespace atelier
