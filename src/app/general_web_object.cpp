/*
 * Registers the page-callable functions of the "general" bridge object. Each is a lambda passed to
 * addFunction in the constructor: it decodes the request's parameters, acts through platform
 * services, the notification center, the close manager or device storage, and calls fulfill where
 * the page expects a value. Most lambdas capture nothing and reach shared state through
 * singletons; the HTTP client and the weak updater are moved into the two lambdas that use them.
 * The close-request pair shares CloseManager's handler map: adding stores a callback under a
 * random id, which the page later passes back to remove it.
 */
#include "app/general_web_object.h"

#include "app/close_manager.h"
#include "app/notification_names.h"
#include "app/platform_services.h"
#include "core/device_storage_manager.h"
#include "core/logging.h"
#include "core/notification_center.h"
#include "core/resources.h"
#include "http/http_client.h"
#include "http/url.h"

#include <algorithm>
#include <charconv>
#include <random>

namespace atelier {
namespace {

constexpr const char* kSource = "Webview Communication/Web Objects/GeneralWebObject";
constexpr const char* kManagerSource = "General/GeneralManager-OSX";

// The text is handed to the application only when URL::parse accepts it. Unparsable text is
// dropped without a log line, and with no application object nothing opens.
void openInBrowser(const std::string& text) {
  if (!URL::parse(text)) return;
  logDebug(kManagerSource, "openInSystemBrowser(_:)", "test - url to open in system browser: " + text);
  if (auto application = PlatformServices::application()) application->openURL(text);
}

struct RemoveCookieRequest {
  std::string url;
  std::string name;
};
// json.at throws on a missing "url" or "name" key, so decoding fails instead of producing a
// request with empty fields.
void from_json(const nlohmann::json& json, RemoveCookieRequest& request) {
  json.at("url").get_to(request.url);
  json.at("name").get_to(request.name);
}

// Gives back the same strings from_json accepts and is used only for the log line. The trailing
// return covers values outside the enum.
const char* typeName(NotificationRequest::Type type) {
  switch (type) {
    case NotificationRequest::Type::toast: return "toast";
    case NotificationRequest::Type::banner: return "banner";
    case NotificationRequest::Type::badge: return "badge";
  }
  return "";
}

}  // namespace

// All three keys are required. The type match is exact and case-sensitive, so "Toast" throws a
// type_error with id 302, the same exception class nlohmann raises for a wrongly typed value.
void from_json(const nlohmann::json& json, NotificationRequest& request) {
  json.at("message").get_to(request.message);
  json.at("duration").get_to(request.duration);
  auto type = json.at("type").get<std::string>();
  if (type == "toast") {
    request.type = NotificationRequest::Type::toast;
  } else if (type == "banner") {
    request.type = NotificationRequest::Type::banner;
  } else if (type == "badge") {
    request.type = NotificationRequest::Type::badge;
  } else {
    throw nlohmann::json::type_error::create(302, "unknown notification type: " + type, &json);
  }
}

GeneralWebObject::GeneralWebObject(std::shared_ptr<HttpClient> client,
                                   std::weak_ptr<const AppUpdateManager> appUpdater)
    : WebObject("general") {
  addFunction("log", [](WebRequest request) {
    logInfo(kSource, "log(_:)", "Log: " + request.decodeParameters<std::string>());
  });
  addFunction("logError", [](WebRequest request) {
    logInfo(kSource, "logError(_:)", "Log Error: " + request.decodeParameters<std::string>());
  });
  addFunction("showNotification", [](WebRequest request) {
    auto notification = request.decodeParameters<NotificationRequest>();
    if (auto shell = PlatformServices::shell()) {
      switch (notification.type) {
        case NotificationRequest::Type::toast:
          // A toast stays on screen for at least one second: a duration of 0 or 0.4 becomes 1.0,
          // and 2.5 stays 2.5.
          shell->showHeadsUp(notification.message, std::max(1.0, notification.duration));
          break;
        case NotificationRequest::Type::banner: shell->deliverNotification(notification.message); break;
        case NotificationRequest::Type::badge: shell->setBadge(notification.message); break;
      }
    }
    // The log line is written even when there is no shell and nothing was shown.
    logInfo(kManagerSource, "showNotification(_:)",
            "Notification: " + notification.message + " type: " + typeName(notification.type));
  });
  addFunction("openInSystemBrowser", [](WebRequest request) {
    auto text = request.decodeParameters<std::string>();
    logDebug(kSource, "openInSystemBrowser(_:)", "test - open in system browser: " + text);
    openInBrowser(text);
  });
  // The updater is held weakly, so once its owner is gone the lock fails and the call falls
  // through to the store page. When a live updater reports that an update is available, the menu's
  // update notification is posted and the lambda returns early.
  addFunction("updateApplication", [appUpdater = std::move(appUpdater)](WebRequest) {
    if (auto updater = appUpdater.lock(); updater && updater->isAvailable()) {
      logDebug(kManagerSource, "updateApplication()", "Update Application through the appcast feed...");
      return NotificationCenter::defaultCenter().post(notifications::kMenuUpdateClicked);
    }
    // The software centre's page of the application (appstream:// is what they open).
    logDebug(kManagerSource, "updateApplication()", "Update Application...");
    // Goes through openInBrowser, so this address is also checked by URL::parse before it is
    // opened.
    openInBrowser("appstream://" + Resources::infoString("TZRC_APP_STORE_ID").value_or(""));
  });
  // Only the host of the given URL reaches removeCookies. An unparsable URL or a null client ends
  // the call, and no fulfill is made on any path.
  addFunction("removeCookie", [client = std::move(client)](WebRequest request) {
    auto cookie = request.decodeParameters<RemoveCookieRequest>();
    auto url = URL::parse(cookie.url);
    if (!url) return;
    if (client) client->removeCookies(url->host, cookie.name);
  });
  // Both queries answer with the stored flag from DeviceStorageManager::isOn. The same debugging
  // flag also keeps the modal web view from pulling itself back in front.
  addFunction("isInDebugMode", [](WebRequest request) { request.fulfill(DeviceStorageManager::isOn("TzEnableDebugging")); });
  addFunction("isOfflineDataDisabled",
              [](WebRequest request) { request.fulfill(DeviceStorageManager::isOn("TzLoadResourcesFromServer")); });
  // Posting kWebViewDidCompleteInitialization tells native observers that the page is ready.
  addFunction("webViewDidInit", [](WebRequest) {
    NotificationCenter::defaultCenter().post(notifications::kWebViewDidCompleteInitialization);
    logInfo(kSource, "webViewDidInit(_:)", "webview did init");
  });
  // The empty body still gives the page's call a registered handler.
  addFunction("hideSplashscreen", [](WebRequest) {});
  addFunction("closeApplication", [](WebRequest) {
    logInfo(kSource, "closeApplication(_:)", "Closing Application programatically...");
    // The flag is set before terminate is called, so it already reads true while termination
    // proceeds.
    CloseManager::shared().reallyClose = true;
    if (auto application = PlatformServices::application()) application->terminate();
  });
  addFunction("addCloseRequestHandler", [](WebRequest request) {
    // One generator, seeded once per process, is shared by every call. The draw is widened to
    // int64_t through uint32_t, so ids are never negative: a draw of 4000000000 stays 4000000000.
    static std::mt19937 random{std::random_device{}()};
    auto id = static_cast<int64_t>(static_cast<uint32_t>(random()));
    // The stored copy keeps the page's ids alive until the handler is removed.
    CloseManager::shared().closeHandlers[id] = [request] { request.handleAdditional(); };
    // removeCloseRequestHandler expects this id back as a string of decimal digits.
    request.fulfill(id);
  });
  addFunction("removeCloseRequestHandler", [](WebRequest request) {
    auto text = request.decodeParameters<std::string>();
    int64_t id = 0;
    // The whole text must parse: "42" gives 42, while "42x" stops before the end and "" or "abc"
    // report an error. In each of those cases the call returns without answering.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return;
    auto& handlers = CloseManager::shared().closeHandlers;
    // A well-formed id that is not registered, including one already removed, throws inputMissing.
    // Only an erased handler gets the empty fulfill.
    if (handlers.erase(id) == 0) throw GeneralErrorException(GeneralError::inputMissing);
    request.fulfill();
  });
  addFunction("enforceOrientation", [](WebRequest request) {
    try {
      request.decodeParameters<int64_t>();
    } catch (const std::exception&) {
      // other platforms' call: nothing to do, nothing to report
    }
  });
  addFunction("openAppSettings", [](WebRequest) {});
  addFunction("showModal", [](WebRequest request) {
    auto text = request.decodeParameters<std::string>();
    // A page that can stop the work passes an extra callback: it hears "cancel" from the Cancel button.
    std::function<void()> cancel;
    // With no extra callback id, cancel stays an empty std::function when it is passed to
    // showProgress.
    if (request.extraCallbackId) cancel = [request] { request.handleAdditional(std::string("cancel")); };
    if (auto shell = PlatformServices::shell()) shell->showProgress(text, std::move(cancel));
  });
  addFunction("hideModal", [](WebRequest) {
    if (auto shell = PlatformServices::shell()) shell->hideProgress();
  });
  // These answers are fixed: analytics is reported off, the setter only decodes its bool, the
  // availability check returns false and openUserConsent fulfills with no value.
  addFunction("getAnalyticsEnabled", [](WebRequest request) { request.fulfill(false); });
  addFunction("setAnalyticsEnabled", [](WebRequest request) { request.decodeParameters<bool>(); });
  addFunction("isFirebaseAvailable", [](WebRequest request) { request.fulfill(false); });
  addFunction("openUserConsent", [](WebRequest request) { request.fulfill(); });
}

}  // namespace atelier
