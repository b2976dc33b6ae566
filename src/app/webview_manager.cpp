/*
 * Builds and drives the web view the page runs in. The constructor prepares the web-object
 * factory, the request and local-storage proxies on the natives' proxy, and a cookie-consent
 * observer. webview() assembles the injected scripts and message handlers once and creates the
 * view from the shared cookie manager's web context; load() then points it at the start page.
 * Bridge answers are evaluated straight into the view through a private evaluator, while
 * evaluateScript hops to the main queue and holds the manager only weakly. The delegate methods
 * log navigation, show the page's dialogs through the panels and reload after the content process
 * ends.
 */
#include "app/webview_manager.h"

#include "app/close_manager.h"
#include "app/cookie_manager.h"
#include "app/development_mode.h"
#include "app/page_console.h"
#include "app/notification_names.h"
#include "app/platform_services.h"
#include "app/print_manager.h"
#include "app/start_timeline.h"
#include "app/web_object_registry.h"
#include "core/app_info.h"
#include "core/app_paths.h"
#include "core/fatal.h"
#include "core/file_io.h"
#include "core/logging.h"
#include "core/main_queue.h"
#include "core/resources.h"
#include "http/proxy_address.h"
#include "serving/development_web_app.h"
#include "serving/load_save_module_web_object.h"
#include "serving/request_proxy.h"


namespace atelier {
namespace {

constexpr const char* kSource = "Webview Communication/WebviewManager";
constexpr double kLoadTimeoutSeconds = 60;

// Gives the log's wording for each termination reason; a value outside the switch gives an empty
// string.
const char* describe(platform::WebProcessTermination reason) {
  switch (reason) {
    case platform::WebProcessTermination::crashed: return "crashed";
    case platform::WebProcessTermination::exceededMemoryLimit: return "exceeded its memory limit";
    case platform::WebProcessTermination::terminatedByAPI: return "terminated by the application";
  }
  return "";
}

// Allocated once and never deleted, so the shared manager is not destroyed during static
// destruction at exit.
std::shared_ptr<WebviewManager>& sharedSlot() {
  static auto* slot = new std::shared_ptr<WebviewManager>();
  return *slot;
}

// Nothing when the resource cannot be located or readFileContents gives nothing; the callers treat
// that as fatal.
std::optional<std::string> readResource(const char* name, const char* extension) {
  auto file = Resources::urlForResource(name, extension);
  return file ? readFileContents(*file) : std::nullopt;
}

// The consent object may arrive as any of three integer types; anything else, such as a boolean or
// the string "1", counts as not one.
bool isOne(const std::any& object) {
  if (auto* value = std::any_cast<int>(&object)) return *value == 1;
  if (auto* value = std::any_cast<int64_t>(&object)) return *value == 1;
  if (auto* value = std::any_cast<long long>(&object)) return *value == 1;
  return false;
}

// Evaluates directly into the view, without a main-queue hop. It holds the view weakly, so once
// the view is gone scripts are dropped and their completions are never called.
class DirectEvaluator : public JSScriptHandler {
 public:
  explicit DirectEvaluator(std::weak_ptr<platform::WebView> view) : view_(std::move(view)) {}
  void evaluateScript(const std::string& script, Completion completion) override {
    auto view = view_.lock();
    if (!view) return;
    // Without a completion WebKit is not asked for the result at all.
    if (!completion) return view->evaluateJavaScript(script, nullptr);
    // Only the value is passed on; a script error is dropped here, whereas
    // WebviewManager::evaluateScript logs it.
    view->evaluateJavaScript(script, [completion = std::move(completion)](platform::ScriptResult result) {
      completion(result.value);
    });
  }

 private:
  std::weak_ptr<platform::WebView> view_;
};

}  // namespace

WebviewManager::WebviewManager(std::shared_ptr<platform::Panels> panels, NativeServices natives,
                               WebObjectFactory webObjects)
    : panels_(std::move(panels)), natives_(std::move(natives)), webObjects_(std::move(webObjects)) {
  // The default factory captures a copy of the natives and the panels pointer, so it does not
  // touch this manager when it runs.
  if (!webObjects_) {
    webObjects_ = [natives = natives_, panels = panels_] { return makeWebObjects(natives, panels); };
  }
  auto customHandler = std::make_shared<CustomURLHandler>();
  // Requests for container.projects are handled by a load/save module object through the custom
  // URL handler.
  customHandler->handlers["container.projects"] = std::make_shared<LoadSaveModuleWebObject>();
  // Dereferences natives_.proxy, so the natives must carry a proxy before construction.
  ajaxProxy_ = AjaxProxy::create(*natives_.proxy, natives_.client, std::move(customHandler));
  localStorageController_ = LocalStorageController::create(*natives_.proxy, natives_.storage);
  // The observer captures this as a raw pointer; only the removal in the destructor keeps it from
  // firing on a destroyed manager.
  consentObserver_ = NotificationCenter::defaultCenter().addObserver(
      notifications::kCookieConsent, [this](const Notification& notification) {
        // A consent of 1 stores YES and anything else stores NO. The write goes through
        // evaluateScript, so it is dropped if no view exists yet when the main queue runs it.
        setLocalStorageItem("COOKIECONSENT", isOne(notification.object) ? "YES" : "NO");
      });
}

WebviewManager::~WebviewManager() { NotificationCenter::defaultCenter().removeObserver(consentObserver_); }

std::shared_ptr<WebviewManager> WebviewManager::shared() { return sharedSlot(); }
void WebviewManager::setShared(std::shared_ptr<WebviewManager> manager) { sharedSlot() = std::move(manager); }

const std::shared_ptr<MessageHandler>& WebviewManager::messageHandler() {
  // Built on first use from the factory, so the web objects are made once, whichever of the
  // handler or the view is asked for first.
  if (!messageHandler_) messageHandler_ = std::make_shared<MessageHandler>(webObjects_());
  return messageHandler_;
}

std::string WebviewManager::objectsUserScript() const {
  auto text = readResource("objects", "js");
  if (!text) fatalError("Could not load script bridge 'objects.js'");
  return *text;
}

std::string WebviewManager::valuesUserScript() {
  // The injecter is created once and holds this manager weakly; every call asks it again for the
  // values script.
  if (!valueInjecter_) valueInjecter_ = std::make_shared<ValueInjecter>(weak_from_this());
  return valueInjecter_->injectValues();
}

std::string WebviewManager::proxyUserScript() const {
  auto text = readResource("ajax-proxy", "js");
  if (!text) fatalError("Could not load script bridge 'ajax-proxy.js'");
  // Prepends a global holding the loopback proxy URL, ahead of the proxy script text, so that
  // script can read it when it runs.
  return "var __tzr_proxy_url = \"" + ProxyAddress::ajaxProxyURL() + "\";\n" + *text;
}

std::string WebviewManager::printScript() {
  // Registers this manager with the print manager before taking the setup script, so the print
  // manager has the view's controller once the script runs.
  PrintManager::shared().setWebViewController(weak_from_this());
  const auto& script = PrintManager::shared().setupScript();
  if (script.empty()) fatalError("Could not load print script");
  return script;
}

const std::shared_ptr<platform::WebView>& WebviewManager::webview() {
  if (webview_) return webview_;
  auto* cookies = CookieManager::shared();
  if (!cookies) fatalError("The web view needs the shared CookieManager");

  platform::WebViewConfiguration configuration;
  // The page learns which web objects answer here; the wrapper names every possible one.
  auto answering = nlohmann::json(messageHandler()->webObjectNames()).dump();
  start_timeline::mark("web objects");
  // Appends the answering names, in registry order, after the bridge script; with objects general
  // and webview this yields __bridge.webObjects = ["general","webview"];
  auto objects = objectsUserScript() + "\n__bridge.webObjects = " + answering + ";\n";
  // Injected in this order: bridge with its object list, values, proxy URL with proxy script, then
  // print setup.
  configuration.userScripts = {std::move(objects), valuesUserScript(), proxyUserScript(), printScript()};
  // Calls messageHandler() again, which returns the same handler; the closure keeps it alive for
  // as long as the view holds the handler.
  configuration.messageHandlers.emplace_back(
      "allMessages", [handler = messageHandler()](const nlohmann::json& body) { handler->userContentController(body); });
  // The page's console and uncaught errors reach the log (and in development mode standard error).
  auto console = std::make_shared<PageConsole>(PageConsole::Options{.development = DevelopmentMode::isOn()});
  // The console script and its handler live in a separate script world, apart from the page's own
  // scripts and its allMessages handler.
  configuration.isolatedWorld = PageConsole::kWorld;
  configuration.isolatedUserScripts = {PageConsole::userScript()};
  configuration.isolatedMessageHandlers.emplace_back(
      PageConsole::kHandler, [console](const nlohmann::json& body) { console->receive(body); });
  configuration.developerExtras = DevelopmentMode::isOn();
  // Made by the cookie manager's web context, so the view uses the same context as the cookie
  // manager.
  webview_ = cookies->webContext()->createWebView(std::move(configuration));
  start_timeline::mark("web view created");
  // The message handler receives only a weak pointer to this evaluator, so this member is what
  // keeps the bridge's answer path alive.
  bridgeEvaluator_ = std::make_shared<DirectEvaluator>(webview_);
  messageHandler()->setWebview(bridgeEvaluator_);

  return webview_;
}

std::string WebviewManager::startURL() {
  // A development server's page, under our origin: the loopback server forwards to it.
  if (auto server = DevelopmentWebApp::server()) return ProxyAddress::baseURL() + server->startPath.substr(1);
  // One it cannot forward to (https) is loaded as it is, without the app's routes.
  if (const auto& development = DevelopmentMode::source(); development && development->kind == DevelopmentSource::Kind::url) {
    return development->location;
  }
  // By default, the bundled web app's index under the loopback server's web-app prefix.
  return ProxyAddress::baseURL() + ProxyAddress::kWebappPrefix + "/index.html";
}

void WebviewManager::load() {
  auto& view = webview();
  // Set before loading, so the first navigation events and dialogs reach this manager.
  view->setDelegate(this);
  view->setCustomUserAgent(AppInfo::userAgent());
  // The user agent is set on the view and also passed with the load itself.
  view->load(startURL(), AppInfo::userAgent(), kLoadTimeoutSeconds);
}

void WebviewManager::evaluateScript(const std::string& script, Completion completion) {
  // Posted so that any thread may call; the weak capture means a manager destroyed meanwhile is
  // not kept alive by a pending script.
  MainQueue::post([weak = weak_from_this(), script, completion = std::move(completion)] {
    auto self = weak.lock();
    // With no manager or no view yet, the completion still runs, with nothing, so a caller waiting
    // on it is always answered.
    if (!self || !self->webview_) {
      if (completion) completion(std::nullopt);
      return;
    }
    self->webview_->evaluateJavaScript(script, [completion](platform::ScriptResult result) {
      // The completion gets the value first, and only afterwards is any error logged.
      if (completion) completion(result.value);
      if (result.error) {
        logError(kSource, "evaluateScript(_:completion:)", "Error evaluating webscript: " + *result.error);
      }
    });
  });
}

void WebviewManager::setLocalStorageItem(const std::string& key, const std::string& value) {
  // With key COOKIECONSENT and value YES this yields window.localStorage.setItem('COOKIECONSENT',
  // 'YES'); which is sent with no completion.
  evaluateScript("window.localStorage.setItem('" + key + "', '" + value + "');", nullptr);
}

// Navigation events are only logged, at verbose level.
void WebviewManager::didStartNavigation() { logVerbose(kSource, "webView(_:didStartProvisionalNavigation:)", "did Start"); }
void WebviewManager::didFailProvisionalNavigation(const std::string& error) {
  logVerbose(kSource, "webView(_:didFailProvisionalNavigation:withError:)", "did fail provisional: " + error);
}
void WebviewManager::didCommitNavigation() { logVerbose(kSource, "webView(_:didCommit:)", "did commit"); }
void WebviewManager::didFinishNavigation() { logVerbose(kSource, "webView(_:didFinish:)", "did finish"); }
void WebviewManager::didFailNavigation(const std::string& error) {
  logVerbose(kSource, "webView(_:didFail:withError:)", "did fail " + error);
}

// Every page dialog has a warning title and an OK button at index 0; confirm and prompt add Cancel
// at index 1.
platform::AlertSpec WebviewManager::scriptPanel(const std::string& message, bool withCancel) const {
  platform::AlertSpec alert{Resources::localizedString("platform.alert.warning"), message,
                            {Resources::localizedString("platform.alert.button.ok")}};
  if (withCancel) alert.buttons.push_back(Resources::localizedString("platform.alert.button.cancel"));
  return alert;
}

void WebviewManager::runAlertPanel(const std::string& message) {
  // The scope raises the open-dialog count for the modal run and lowers it on return, so
  // isShowingScriptDialog is true while the page waits.
  ScriptDialogScope open(scriptDialogs_);
  panels_->runAlert(scriptPanel(message, false));
}

bool WebviewManager::runConfirmPanel(const std::string& message) {
  ScriptDialogScope open(scriptDialogs_);
  // OK is button 0, so any other index the panel returns counts as not confirmed.
  return panels_->runAlert(scriptPanel(message, true)) == 0;
}

std::optional<std::string> WebviewManager::runPromptPanel(const std::string& message, const std::string& defaultText) {
  ScriptDialogScope open(scriptDialogs_);
  return panels_->runTextInput(scriptPanel(message, true), defaultText);
}

std::optional<std::vector<std::string>> WebviewManager::runOpenPanel(const platform::OpenPanelOptions& options) {
  platform::OpenPanelOptions panel = options;
  // Whatever types the page asked for are replaced, so only these image extensions can be chosen.
  panel.fileTypes = {"png", "jpg", "jpeg", "heic"};
  return panels_->runOpenPanel(panel);
}

void WebviewManager::webProcessDidTerminate(platform::WebProcessTermination reason) {
  logError(kSource, "webViewWebContentProcessDidTerminate(_:)",
           std::string("Web content process terminated: ") + describe(reason));
  const auto now = std::chrono::steady_clock::now();
  // Two ends within webProcessRestartSeconds count as a loop: with the default 30, ends 10 seconds
  // apart ask the user, while ends 40 seconds apart reload quietly and show a notice.
  const bool again =
      lastTermination_ && now - *lastTermination_ < std::chrono::duration<double>(webProcessRestartSeconds);
  lastTermination_ = now;
  if (again) {
    // Reloading into a page that ends its process at once would loop: the user decides.
    int answer = panels_->runAlert({Resources::localizedString("platform.alert.webProcessTerminated.title"),
                                    Resources::localizedString("platform.alert.webProcessTerminated"),
                                    {Resources::localizedString("platform.alert.button.reload"),
                                     Resources::localizedString("platform.alert.button")}});
    // Answer 1 is the second button; 0 is reload. reallyClose is set before asking the application
    // to terminate, and the method returns without reloading, even when there is no application
    // object.
    if (answer == 1) {
      CloseManager::shared().reallyClose = true;
      if (auto application = PlatformServices::application()) application->terminate();
      return;
    }
    // After the user chooses reload, the clock restarts after the dialog, so time spent deciding
    // does not count toward the next window.
    lastTermination_ = std::chrono::steady_clock::now();
  }
  // Reloads only if the view exists. startURL is computed again, so a changed development source
  // is picked up.
  if (webview_) webview_->load(startURL(), AppInfo::userAgent(), kLoadTimeoutSeconds);
  // Reloaded without asking: the user still learns why unsaved work may be gone.
  if (!again) {
    // Shown only for a first end; its button opens the log folder when an application object
    // exists.
    panels_->showNotice({Resources::localizedString("platform.alert.webProcessRestarted.title"),
                         Resources::localizedString("platform.alert.webProcessRestarted"),
                         Resources::localizedString("platform.alert.button.showLogs"), [] {
                           if (auto application = PlatformServices::application()) {
                             application->openFolder(AppPaths::logDirectory());
                           }
                         }});
  }
}

}  // namespace atelier
