/*
 * Declares the GTK implementation of platform::WebView, which wraps one WebKitWebView. The static
 * members match WebKit signal handler signatures and take the GtkWebView as their last argument,
 * so each can reach its object from the signal's user data. scriptMessage is the exception: it
 * receives one handler instead. widget() and view() expose the same view_, one for packing into a
 * window and one for direct WebKit calls.
 */
#pragma once

#include "platform/web_view.h"

#include <webkit2/webkit2.h>

#include <memory>

namespace atelier::gtk {

// platform::WebView on a WebKitWebView. Main thread only.
class GtkWebView : public platform::WebView {
 public:
  GtkWebView(WebKitWebContext* context, platform::WebViewConfiguration configuration);
  ~GtkWebView() override;

  void setDelegate(platform::WebViewDelegate* delegate) override;
  void setCustomUserAgent(const std::string& userAgent) override;
  void load(const std::string& url, const std::string& userAgent, double timeoutSeconds) override;
  void evaluateJavaScript(const std::string& script, std::function<void(platform::ScriptResult)> completion) override;
  void reload() override;
  // The inspector, docked in the window (development mode only).
  void showInspector();
  bool developerExtras() const { return developerExtras_; }

  // A GTK_WIDGET cast of view_ with no extra reference taken, so it is valid only as long as this
  // object keeps its view.
  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  WebKitWebView* view() const { return view_; }
  // Called when the main frame finished loading (start-up timing, screenshots).
  void onLoadFinished(std::function<void()> callback) { loadFinished_ = std::move(callback); }

 private:
  // Each handler receives the emitting view together with the GtkWebView it was connected for.
  static void loadChanged(WebKitWebView* view, WebKitLoadEvent event, GtkWebView* self);
  static gboolean loadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error, GtkWebView* self);
  static gboolean scriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, GtkWebView* self);
  static gboolean decidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               GtkWebView* self);
  static void webProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, GtkWebView* self);
  static gboolean runFileChooser(WebKitWebView* view, WebKitFileChooserRequest* request, GtkWebView* self);
  // Unlike the others, the last argument is one entry of handlers_ rather than the GtkWebView.
  static void scriptMessage(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer handler);
  static gboolean keyPressed(GtkWidget* widget, GdkEventKey* event, GtkWebView* self);
  static gboolean contextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                              WebKitHitTestResult* hit, GtkWebView* self);
  // receiver is given each message as parsed JSON; world names the script world the handler is
  // registered in.
  void addMessageHandler(const std::string& name, std::function<void(const nlohmann::json&)> receiver,
                         const std::string& world);

  WebKitUserContentManager* contentManager_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Null until setDelegate is called.
  platform::WebViewDelegate* delegate_ = nullptr;
  bool committed_ = false;
  bool developerExtras_ = false;
  // Each receiver sits in its own heap box, so a pointer to it stays valid when the vector grows
  // and reallocates.
  std::vector<std::unique_ptr<std::function<void(const nlohmann::json&)>>> handlers_;
  // Empty until onLoadFinished sets it; a later call replaces the earlier callback.
  std::function<void()> loadFinished_;
};

}  // namespace atelier::gtk
