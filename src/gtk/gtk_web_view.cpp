/*
 * Wraps one WebKitWebView for the platform layer: page scripts and message handlers are installed
 * at construction, loads and script evaluation are driven by the application, and WebKit signals
 * become calls on a delegate. The delegate-facing handlers do nothing, or leave WebKit its
 * default, while no delegate is set. Messages the page posts arrive through the user content
 * manager, are turned into JSON with bounded nesting and go to the receiver stored for that
 * handler name. committed_ links loadChanged to loadFailed, and developerExtras_ decides at
 * construction whether the inspector, reload keys and full context menu exist.
 */
#include "gtk/gtk_web_view.h"

#include "core/bounded_json.h"
#include "core/logging.h"
#include "core/text_helpers.h"
#include "gtk/boxed_callback.h"
#include "gtk/rendering_policy.h"

namespace atelier::gtk {
namespace {

// Serialises the JavaScript value to unindented JSON text and parses it back; undefined, a value
// with no JSON form and a refused message all give nothing.
std::optional<nlohmann::json> toJSON(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value)) return std::nullopt;
  gchar* text = jsc_value_to_json(value, 0);
  if (!text) return std::nullopt;
  // The page is untrusted: its nesting is bounded before anything recurses over it.
  auto parsed = parseBoundedJSON(text);
  g_free(text);
  if (!parsed) {
    logError("Bridge/WebView", "scriptMessage", "Message refused: " + logText(parsed.error()));
    return std::nullopt;
  }
  return std::move(*parsed);
}

}  // namespace

GtkWebView::GtkWebView(WebKitWebContext* context, platform::WebViewConfiguration configuration) {
  contentManager_ = webkit_user_content_manager_new();
  // Both kinds of script go into the top frame only and run before the page's own scripts; the
  // isolated ones run in the named world, apart from the page's globals.
  for (const auto& source : configuration.userScripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager_, script);
    webkit_user_script_unref(script);
  }
  for (const auto& source : configuration.isolatedUserScripts) {
    WebKitUserScript* script = webkit_user_script_new_for_world(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        configuration.isolatedWorld.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager_, script);
    webkit_user_script_unref(script);
  }
  // Handlers are registered on the content manager before the view exists, so the first page
  // loaded can already post to them.
  for (auto& [name, receiver] : configuration.messageHandlers) addMessageHandler(name, std::move(receiver), {});
  for (auto& [name, receiver] : configuration.isolatedMessageHandlers) {
    addMessageHandler(name, std::move(receiver), configuration.isolatedWorld);
  }
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                      contentManager_, nullptr));
  // The view starts as a floating widget; sinking it gives this object its own reference, released
  // in the destructor, whatever container it is later put into.
  g_object_ref_sink(view_);
  // The inspector and reload exist only in development mode.
  developerExtras_ = configuration.developerExtras;
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, developerExtras_);
  webkit_settings_set_hardware_acceleration_policy(settings, accelerationPolicy());
  g_signal_connect(view_, "context-menu", G_CALLBACK(contextMenu), this);
  // The key handler is connected only in development mode, while the context-menu handler is
  // always connected and checks developerExtras_ itself.
  if (developerExtras_) g_signal_connect(view_, "key-press-event", G_CALLBACK(keyPressed), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(loadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(loadFailed), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(scriptDialog), this);
  g_signal_connect(view_, "run-file-chooser", G_CALLBACK(runFileChooser), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decidePolicy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(webProcessTerminated), this);
}

GtkWebView::~GtkWebView() {
  // Other references, such as a container holding the view, can keep the view and content manager
  // alive after this object; disconnecting first keeps their signals from reaching this object and
  // its freed receivers.
  g_signal_handlers_disconnect_by_data(view_, this);
  for (auto& handler : handlers_) g_signal_handlers_disconnect_by_data(contentManager_, handler.get());
  g_object_unref(view_);
  g_object_unref(contentManager_);
}

void GtkWebView::addMessageHandler(const std::string& name, std::function<void(const nlohmann::json&)> receiver,
                                   const std::string& world) {
  // Each receiver has its own heap allocation, so the pointer given to the signal stays valid when
  // handlers_ grows and moves its elements.
  handlers_.push_back(std::make_unique<std::function<void(const nlohmann::json&)>>(std::move(receiver)));
  // For a handler named save the detailed signal is script-message-received::save, so each
  // receiver hears only its own name's messages.
  auto signal = "script-message-received::" + name;
  g_signal_connect(contentManager_, signal.c_str(), G_CALLBACK(scriptMessage), handlers_.back().get());
  // An empty world registers the handler in the page's own world; otherwise only scripts of that
  // world can reach it.
  if (world.empty()) {
    webkit_user_content_manager_register_script_message_handler(contentManager_, name.c_str());
  } else {
    webkit_user_content_manager_register_script_message_handler_in_world(contentManager_, name.c_str(),
                                                                         world.c_str());
  }
}

void GtkWebView::reload() { webkit_web_view_reload(view_); }

void GtkWebView::showInspector() {
  // Without developer extras the inspector is disabled in the settings, so this returns at once.
  if (!developerExtras_) return;
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
  webkit_web_inspector_show(inspector);
  webkit_web_inspector_attach(inspector);
}

// Ctrl+Shift+I opens the inspector, Ctrl+R (and F5) reloads: connected in development mode only.
gboolean GtkWebView::keyPressed(GtkWidget*, GdkEventKey* event, GtkWebView* self) {
  // Masking drops Caps Lock and Num Lock; lowering the key value matters because with Shift held
  // the value is I, not i.
  auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  guint key = gdk_keyval_to_lower(event->keyval);
  if (modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && key == GDK_KEY_i) {
    self->showInspector();
    return TRUE;
  }
  // F5 reloads only with no modifier at all; returning TRUE keeps a handled key from reaching the
  // page.
  if ((modifiers == GDK_CONTROL_MASK && key == GDK_KEY_r) || (modifiers == 0 && key == GDK_KEY_F5)) {
    self->reload();
    return TRUE;
  }
  return FALSE;
}

// End users get the editing entries only: no back, forward, stop, reload or inspect.
gboolean GtkWebView::contextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                 GtkWebView* self) {
  if (self->developerExtras_) return FALSE;
  // The list is copied because removing entries changes the menu's own list while it is being
  // walked.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* item = items; item; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    switch (webkit_context_menu_item_get_stock_action(entry)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        webkit_context_menu_remove(menu, entry);
        break;
      default:
        break;
    }
  }
  g_list_free(items);
  // Nothing left: no menu at all rather than an empty one.
  return webkit_context_menu_get_n_items(menu) == 0;
}

void GtkWebView::setDelegate(platform::WebViewDelegate* delegate) { delegate_ = delegate; }

void GtkWebView::setCustomUserAgent(const std::string& userAgent) {
  webkit_settings_set_user_agent(webkit_web_view_get_settings(view_), userAgent.c_str());
}

void GtkWebView::load(const std::string& url, const std::string& userAgent, double /*timeoutSeconds*/) {
  // WebKitGTK has no per-request time-out; its network layer applies its own.
  WebKitURIRequest* request = webkit_uri_request_new(url.c_str());
  // The given user agent goes on this request only; setCustomUserAgent changes it in the view's
  // settings for later requests.
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
    soup_message_headers_replace(headers, "User-Agent", userAgent.c_str());
  }
  webkit_web_view_load_request(view_, request);
  g_object_unref(request);
}

void GtkWebView::evaluateJavaScript(const std::string& script, std::function<void(platform::ScriptResult)> completion) {
  if (!completion) {
    // Nobody waits for the result: WebKit need not serialise and send it back.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return;
  }
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* asyncResult, gpointer data) {
        // The completion boxed as data is taken back here and called whether the script failed or
        // not: an error fills result.error, otherwise result.value holds the JSON, or nothing for
        // undefined.
        auto callback = unbox<platform::ScriptResult>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), asyncResult, &error);
        platform::ScriptResult result;
        if (error) {
          result.error = error->message;
          g_error_free(error);
        } else {
          result.value = toJSON(value);
        }
        if (value) g_object_unref(value);
        if (*callback) (*callback)(std::move(result));
      },
      box(std::move(completion)));
}

void GtkWebView::loadChanged(WebKitWebView*, WebKitLoadEvent event, GtkWebView* self) {
  if (!self->delegate_) return;
  switch (event) {
    // committed_ records whether the current load got past the commit point; each new start resets
    // it.
    case WEBKIT_LOAD_STARTED: self->committed_ = false; self->delegate_->didStartNavigation(); break;
    case WEBKIT_LOAD_COMMITTED: self->committed_ = true; self->delegate_->didCommitNavigation(); break;
    case WEBKIT_LOAD_FINISHED:
      self->delegate_->didFinishNavigation();
      // loadFinished_ runs after the delegate has heard of the finish.
      if (self->loadFinished_) self->loadFinished_();
      break;
    default: break;
  }
}

gboolean GtkWebView::loadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, GtkWebView* self) {
  if (!self->delegate_) return FALSE;
  // A response the delegate declined, or a load we stopped, is not a failure.
  if (error && ((error->domain == WEBKIT_POLICY_ERROR &&
                 error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
                (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED))) {
    return FALSE;
  }
  // A failure before commit, such as a host that does not resolve, goes to
  // didFailProvisionalNavigation and one after it to didFailNavigation; FALSE leaves the event to
  // WebKit's other handlers in every case.
  std::string message = error ? error->message : "";
  if (self->committed_) {
    self->delegate_->didFailNavigation(message);
  } else {
    self->delegate_->didFailProvisionalNavigation(message);
  }
  return FALSE;
}

// Every dialog of the page is ours, so the application knows while the page
// waits for the user.
gboolean GtkWebView::scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, GtkWebView* self) {
  if (!self->delegate_) return FALSE;
  std::string message = webkit_script_dialog_get_message(dialog);
  // TRUE suppresses WebKit's built-in dialog; a leave-page confirmation is answered like
  // confirm(), the delegate's true letting the page go.
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: self->delegate_->runAlertPanel(message); return TRUE;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, self->delegate_->runConfirmPanel(message));
      return TRUE;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
      const gchar* defaultText = webkit_script_dialog_prompt_get_default_text(dialog);
      // Without a text set, prompt() answers null.
      if (auto text = self->delegate_->runPromptPanel(message, defaultText ? defaultText : "")) {
        webkit_script_dialog_prompt_set_text(dialog, text->c_str());
      }
      return TRUE;
    }
  }
  return FALSE;
}

void GtkWebView::webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, GtkWebView* self) {
  if (!self->delegate_) return;
  using platform::WebProcessTermination;
  // Each of these three reasons is passed on as the matching WebProcessTermination; any other
  // value is not reported.
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return self->delegate_->webProcessDidTerminate(WebProcessTermination::crashed);
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return self->delegate_->webProcessDidTerminate(WebProcessTermination::exceededMemoryLimit);
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return self->delegate_->webProcessDidTerminate(WebProcessTermination::terminatedByAPI);
  }
}

gboolean GtkWebView::decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  GtkWebView* self) {
  // Navigation responses of every frame: a sign-in may end inside a frame.
  if (!self->delegate_ || type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* responseDecision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(responseDecision);
  platform::NavigationResponse navigation;
  const gchar* uri = webkit_uri_response_get_uri(response);
  navigation.url = uri ? uri : "";
  // The scheme is the text before the first colon, or the whole URL when it has none; only http
  // and https responses carry a status code.
  std::string scheme = navigation.url.substr(0, navigation.url.find(':'));
  if (scheme == "http" || scheme == "https") {
    navigation.httpStatusCode = static_cast<int>(webkit_uri_response_get_status_code(response));
  }
  navigation.description = "{ URL: " + navigation.url + " } { Status Code: " +
                           std::to_string(navigation.httpStatusCode.value_or(0)) + " }";
  // On acceptance FALSE is returned, so WebKit's default decision goes ahead.
  if (self->delegate_->decidePolicyForNavigationResponse(navigation)) return FALSE;
  // Ignoring the response stops the load with the policy-change error that loadFailed does not
  // report.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean GtkWebView::runFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, GtkWebView* self) {
  if (!self->delegate_) return FALSE;
  platform::OpenPanelOptions options;
  // Only the multiple-selection flag is passed on; the page's accepted file types are not.
  options.allowsMultipleSelection = webkit_file_chooser_request_get_select_multiple(request);
  auto chosen = self->delegate_->runOpenPanel(options);
  // Declining, or choosing no file, cancels the request; returning TRUE keeps WebKit's own chooser
  // from opening.
  if (!chosen || chosen->empty()) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  std::vector<const gchar*> files;
  for (const auto& path : *chosen) files.push_back(path.c_str());
  // select_files takes a null-terminated array; the strings belong to chosen, which outlives the
  // call.
  files.push_back(nullptr);
  webkit_file_chooser_request_select_files(request, files.data());
  return TRUE;
}

void GtkWebView::scriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer handler) {
  // The receiver always gets a value: JSON null stands for undefined or a refused message.
  auto body = toJSON(webkit_javascript_result_get_js_value(result));
  (*static_cast<std::function<void(const nlohmann::json&)>*>(handler))(body.value_or(nullptr));
}

}  // namespace atelier::gtk
