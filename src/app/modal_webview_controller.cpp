/*
 * Shows a remote page in its own modal window and reports once: either the first navigation
 * response whose address matches a caseless GLib pattern, or how the window closed. create
 * validates its input, builds the window and runs windowDidLoad, which copies the localhost
 * session cookies to the service's domain before loading the page. The web view is built lazily by
 * webview(). The navigation callbacks record matchedURL_ and error_, and windowWillClose reports
 * the last recorded error through complete; complete clears completion_, so later reports do
 * nothing. A static current controller lets the page replace an open one, which closes the
 * previous one.
 */
#include "app/modal_webview_controller.h"

#include "app/cookie_manager.h"
#include "app/platform_services.h"
#include "core/app_info.h"
#include "core/device_storage_manager.h"
#include "core/json_file.h"
#include "core/logging.h"
#include "core/main_queue.h"
#include "core/resources.h"
#include "http/url.h"

#include <glib.h>

namespace atelier {
namespace {

constexpr const char* kSource = "ModalWebView/OSX/ModalWebViewController-OSX";
constexpr const char* kInit = "init(url:regex:size:completionBlock:)";
constexpr double kRequestTimeoutSeconds = 60;

// A function-local static: one slot for the whole process, whose ownership keeps the controller
// alive while it is current.
std::shared_ptr<ModalWebViewController>& currentController() {
  static std::shared_ptr<ModalWebViewController> controller;
  return controller;
}

}  // namespace

std::shared_ptr<ModalWebViewController> ModalWebViewController::create(std::optional<std::string> url,
                                                                       std::optional<std::string> regex, Size size,
                                                                       Completion completion) {
  // fail captures completion by reference because it runs before completion is moved into the
  // controller.
  auto fail = [&completion] {
    if (completion) completion(std::nullopt, GeneralError::inputInvalid);
    return nullptr;
  };
  if (!url) {
    logError(kSource, kInit, "URL was nil");
    return fail();
  }
  Pattern compiled;
  if (regex) {
    GError* error = nullptr;
    // Compiled with G_REGEX_CASELESS, so the pattern "SIGNIN" also matches "signin".
    GRegex* pattern = g_regex_new(regex->c_str(), G_REGEX_CASELESS, static_cast<GRegexMatchFlags>(0), &error);
    if (!pattern) {
      if (error) g_error_free(error);
      logError(kSource, kInit, "Invalid regex pattern: " + *regex);
      return fail();
    }
    // g_regex_unref is the deleter. With no regex the pattern stays null, matches never succeeds,
    // and only closing the window ends it.
    compiled = Pattern(pattern, g_regex_unref);
  }
  auto application = PlatformServices::application();
  // new is used because the constructor is private. The controller must be owned by a shared_ptr
  // before windowDidLoad, which relies on weak_from_this.
  auto controller = std::shared_ptr<ModalWebViewController>(
      new ModalWebViewController(std::move(*url), std::move(compiled), std::move(completion)));
  // Without an application there is no window, but windowDidLoad still runs and the page still
  // loads into the web view.
  if (application) controller->window_ = application->makeModalWindow();
  controller->windowDidLoad();
  if (controller->window_) {
    controller->window_->setContentSize(size.width, size.height);
    // The window keeps a raw delegate pointer, which the destructor clears.
    controller->window_->setDelegate(controller.get());
  }
  return controller;
}

ModalWebViewController::ModalWebViewController(std::string url, Pattern regex, Completion completion)
    : url_(std::move(url)), regularExpression_(std::move(regex)), completion_(std::move(completion)) {}

ModalWebViewController::~ModalWebViewController() {
  // Clearing both raw delegate pointers stops the window and the web view from calling into a
  // destroyed controller.
  if (window_) window_->setDelegate(nullptr);
  if (webview_) webview_->setDelegate(nullptr);
}

std::shared_ptr<ModalWebViewController> ModalWebViewController::current() { return currentController(); }

void ModalWebViewController::setCurrent(std::shared_ptr<ModalWebViewController> controller) {
  // The new controller is installed before the previous one is closed, so current() already
  // returns the new one while close runs.
  auto previous = std::exchange(currentController(), std::move(controller));
  if (previous) previous->close();
}

// Any failed step gives nullopt: a missing resource, unreadable JSON, a missing key path, an
// unparsable URL or an empty host.
std::optional<std::string> ModalWebViewController::serviceCookieDomain() {
  auto file = Resources::urlForResource("tzr-preferences", "json", "sync/webapp");
  auto root = file ? readJSONFile(*file) : std::nullopt;
  auto baseUrl = root ? textAtKeyPath(*root, "ovl.baseUrl") : std::nullopt;
  auto url = baseUrl ? URL::parse(*baseUrl) : std::nullopt;
  if (!url || url->host.empty()) return std::nullopt;
  return url->host;
}

const std::shared_ptr<platform::WebView>& ModalWebViewController::webview() {
  if (!webview_) {
    auto* cookies = CookieManager::shared();
    // The web view is made from the cookie manager's shared context. Without that context webview_
    // stays null, and creation is retried on every call.
    if (cookies && cookies->webContext()) webview_ = cookies->webContext()->createWebView({});
    if (webview_) {
      webview_->setDelegate(this);
      webview_->setCustomUserAgent(AppInfo::userAgent());
    }
  }
  return webview_;
}

// Gives the service's pages the session cookies the ajax proxy stored for the
// local origin, then loads the page.
void ModalWebViewController::windowDidLoad() {
  auto* cookies = CookieManager::shared();
  auto context = cookies ? cookies->webContext() : nullptr;
  std::weak_ptr<ModalWebViewController> weak = weak_from_this();
  // Puts the web view into the window, then posts the load to a later main-queue turn. Both steps
  // recheck the weak pointer and closed_, because the window may close while cookies are being
  // copied.
  auto loadPage = [weak] {
    auto self = weak.lock();
    if (!self || self->closed_) return;
    if (self->window_) self->window_->setContent(self->webview());
    MainQueue::post([weak] {
      auto controller = weak.lock();
      if (!controller || controller->closed_ || !controller->webview()) return;
      controller->webview()->load(controller->url_, AppInfo::userAgent(), kRequestTimeoutSeconds);
    });
  };
  // With no context the page loads at once, inside create.
  if (!context) return loadPage();
  context->allCookies([context, loadPage](std::vector<platform::Cookie> all) {
    auto domain = serviceCookieDomain();
    std::vector<platform::Cookie> copies;
    for (auto cookie : all) {
      // Only cookies whose domain contains "localhost" are copied, each rewritten to the service
      // host. With no service domain nothing is copied.
      if (!domain || cookie.domain.find("localhost") == std::string::npos) continue;
      cookie.domain = *domain;
      copies.push_back(std::move(cookie));
    }
    if (copies.empty()) return MainQueue::post(loadPage);
    // A shared countdown: three copies start it at 3, and the load is posted when the third
    // addCookie finishes, in whatever order they complete.
    auto remaining = std::make_shared<size_t>(copies.size());
    for (const auto& copy : copies) {
      context->addCookie(copy, [remaining, loadPage] {
        if (--*remaining == 0) MainQueue::post(loadPage);
      });
    }
  });
}

void ModalWebViewController::show() {
  observingWindowUpdates_ = true;
  if (window_) window_->show();
  setOtherWindowsInactive(true);
}

void ModalWebViewController::close() {
  // The closed_ guard makes a close after windowWillClose do nothing. The completion is reported
  // from windowWillClose, not here.
  if (window_ && !closed_) window_->close();
}

void ModalWebViewController::setOtherWindowsInactive(bool inactive) {
  if (auto application = PlatformServices::application()) {
    for (const auto& window : application->windows()) window->setSimulateDeactivation(inactive);
  }
}

void ModalWebViewController::otherWindowCameToFront(bool isWebInspector) {
  // Ignored before show and after close, for the web inspector, and with debugging on. Otherwise
  // the window is shown again after bringToFrontDelay seconds (3 by default) if it is still
  // observing.
  if (!observingWindowUpdates_ || isWebInspector || DeviceStorageManager::isOn("TzEnableDebugging")) return;
  MainQueue::postAfter(bringToFrontDelay, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && self->observingWindowUpdates_ && self->window_) self->window_->show();
  });
}

void ModalWebViewController::windowWillClose() {
  // The guard makes the closing work run once, even though both close and the platform can lead
  // here.
  if (closed_) return;
  closed_ = true;
  observingWindowUpdates_ = false;
  setOtherWindowsInactive(false);
  // Closed before a match: the page hears how it ended instead of nothing.
  complete(std::nullopt, error_.value_or(GeneralError::httpCancelled));
}

bool ModalWebViewController::decidePolicyForNavigationResponse(const platform::NavigationResponse& response) {
  // complete runs before close, so the completion is already spent when close leads to
  // windowWillClose. Returning false stops this navigation.
  if (matches(response.url)) {
    error_.reset();
    matchedURL_ = response.url;
    complete(response.url, std::nullopt);
    close();
    return false;
  }
  // Only statuses strictly above 400 count: 401 and 404 are recorded, while 400 passes. The window
  // stays open, and the error waits for windowWillClose.
  if (response.httpStatusCode && *response.httpStatusCode > 400) {
    logError(kSource, "webView(_:decidePolicyFor:decisionHandler:)", "Status code > 400: " + response.description);
    matchedURL_.reset();
    error_ = GeneralError::httpStatusError;
    return false;
  }
  return true;
}

// Anywhere in the address.
bool ModalWebViewController::matches(const std::string& url) const {
  // GLib matches only valid UTF-8 unless G_REGEX_RAW is set, so an invalid address counts as no
  // match.
  if (!regularExpression_ || !g_utf8_validate(url.data(), static_cast<gssize>(url.size()), nullptr)) return false;
  GError* error = nullptr;
  // An unanchored search from byte 0 with no match flags, so a match anywhere in the address
  // succeeds.
  bool found = g_regex_match_full(regularExpression_.get(), url.data(), static_cast<gssize>(url.size()), 0,
                                  static_cast<GRegexMatchFlags>(0), nullptr, &error);
  if (error) {
    // The engine's own limits (backtracking): no match rather than a guess.
    logError(kSource, "webView(_:decidePolicyFor:decisionHandler:)", std::string("Pattern failed: ") + error->message);
    g_error_free(error);
    return false;
  }
  return found;
}

void ModalWebViewController::didFailProvisionalNavigation(const std::string& error) { didFailNavigation(error); }

void ModalWebViewController::didFailNavigation(const std::string& error) {
  logError(kSource, "webView(_:didFail:withError:)", "Connection failed with error: " + error);
  matchedURL_.reset();
  // The error is only recorded and the window stays open. A later match clears it, and a later
  // status error replaces it.
  error_ = GeneralError::httpConnectionFailure;
}

void ModalWebViewController::complete(std::optional<std::string> url, std::optional<GeneralError> error) {
  // std::exchange empties completion_ before the call, so the callback runs at most once, even if
  // it leads to another complete.
  if (auto completion = std::exchange(completion_, nullptr)) completion(std::move(url), error);
}

}  // namespace atelier
