#pragma once

#include "app/native_services.h"
#include "app/value_injecter.h"
#include "bridge/js_script_handler.h"
#include "bridge/message_handler.h"
#include "core/notification_center.h"
#include "images/image_library.h"
#include "images/picture_web_object.h"
#include "platform/panels.h"
#include "platform/web_view.h"
#include "serving/ajax_proxy.h"
#include "serving/local_storage_controller.h"
#include "serving/request_proxy.h"
#include "updates/incremental_update_manager.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace atelier {

// Owns the web view the editor runs in and everything that must exist before
// the page's first script: the bridge, the injected scripts and values, the
// user agent and the start page from the loopback server. Built, used and
// destroyed on the main thread, where the web view calls its delegate;
// evaluateScript alone may be called from any thread.
class WebviewManager : public JSScriptHandler,
                       public platform::WebViewDelegate,
                       public std::enable_shared_from_this<WebviewManager> {
 public:
  // Registers its routes on the started server and listens for the consent
  // notification. Without a factory, the web objects are the registry's.
  using WebObjectFactory = std::function<std::vector<std::shared_ptr<WebObject>>()>;
  WebviewManager(std::shared_ptr<platform::Panels> panels, NativeServices natives, WebObjectFactory webObjects = {});
  ~WebviewManager() override;

  static std::shared_ptr<WebviewManager> shared();
  static void setShared(std::shared_ptr<WebviewManager> manager);

  const std::shared_ptr<MessageHandler>& messageHandler();
  // Created on first use with the shared CookieManager's web context.
  const std::shared_ptr<platform::WebView>& webview();
  void load();
  static std::string startURL();

  // From any thread; evaluated on the main queue in the order asked.
  void evaluateScript(const std::string& script, Completion completion) override;
  void setLocalStorageItem(const std::string& key, const std::string& value);

  // The scripts injected at document start, in order.
  std::string objectsUserScript() const;
  std::string valuesUserScript();
  std::string proxyUserScript() const;
  std::string printScript();

  // Navigation and UI delegate.
  void didStartNavigation() override;
  void didFailProvisionalNavigation(const std::string& error) override;
  void didCommitNavigation() override;
  void didFinishNavigation() override;
  void didFailNavigation(const std::string& error) override;
  void runAlertPanel(const std::string& message) override;
  bool runConfirmPanel(const std::string& message) override;
  std::optional<std::string> runPromptPanel(const std::string& message, const std::string& defaultText) override;
  std::optional<std::vector<std::string>> runOpenPanel(const platform::OpenPanelOptions& options) override;
  // Reloads the start page; a second end within webProcessRestartSeconds
  // asks the user whether to reload or quit.
  void webProcessDidTerminate(platform::WebProcessTermination reason) override;

  // True while an alert, confirm or prompt of the page waits for the user:
  // the page is waiting, not hanging.
  bool isShowingScriptDialog() const { return scriptDialogs_ > 0; }
  double webProcessRestartSeconds = 30;

 private:
  // Counts an open script dialog for its lifetime.
  class ScriptDialogScope {
   public:
    explicit ScriptDialogScope(int& open) : open_(open) { ++open_; }
    ~ScriptDialogScope() { --open_; }
    ScriptDialogScope(const ScriptDialogScope&) = delete;
    ScriptDialogScope& operator=(const ScriptDialogScope&) = delete;

   private:
    int& open_;
  };
  platform::AlertSpec scriptPanel(const std::string& message, bool withCancel) const;

  std::shared_ptr<platform::Panels> panels_;
  NativeServices natives_;
  WebObjectFactory webObjects_;
  std::shared_ptr<MessageHandler> messageHandler_;
  std::shared_ptr<platform::WebView> webview_;
  // What the bridge evaluates its answers with: straight into the web view,
  // as its answers already come from the main queue.
  std::shared_ptr<JSScriptHandler> bridgeEvaluator_;
  std::shared_ptr<ValueInjecter> valueInjecter_;
  std::shared_ptr<AjaxProxy> ajaxProxy_;
  std::shared_ptr<LocalStorageController> localStorageController_;
  NotificationCenter::Token consentObserver_ = 0;
  int scriptDialogs_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastTermination_;
};

}  // namespace atelier
