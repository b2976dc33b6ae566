/*
 * Test doubles for the platform interfaces: web view, web context, panels, main window, modal
 * window, application and shell. Each one records what it is asked in public fields and answers
 * from fields the test sets beforehand. FakeWebContext and FakeApplication keep every view and
 * modal window they create, so a test can reach the object the application is using. Completions
 * mostly run synchronously inside the call. The exceptions are a hanging web view, which stores
 * them until resume(), and alert sheets, whose completion the test calls itself.
 */
#pragma once

#include "platform/main_window.h"
#include "platform/panels.h"
#include "platform/web_view.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace atelier::test {

// Records what the application asks of the desktop; answers as told.
class FakeWebView : public platform::WebView {
 public:
  // The configuration is kept so that post() can reach the message handlers registered when the
  // view was created.
  explicit FakeWebView(platform::WebViewConfiguration given) : configuration(std::move(given)) {}
  void setDelegate(platform::WebViewDelegate* newDelegate) override { delegate = newDelegate; }
  void setCustomUserAgent(const std::string& agent) override { userAgent = agent; }
  // Only the last load's URL, agent and timeout are kept; loads counts every call.
  void load(const std::string& url, const std::string& agent, double timeout) override {
    ++loads;
    loadedURL = url;
    requestUserAgent = agent;
    loadTimeout = timeout;
  }
  // Every script is recorded, whether or not a completion was given. A null completion is neither
  // stored nor called.
  void evaluateJavaScript(const std::string& script, std::function<void(platform::ScriptResult)> completion) override {
    evaluated.push_back(script);
    if (!completion) return;
    if (hangs) {
      held.push_back(std::move(completion));
    } else {
      completion(nextResult);
    }
  }
  // The page's scripts run again: what waited is answered.
  void resume() {
    hangs = false;
    // hangs is cleared and held emptied before any completion runs. A completion that evaluates
    // again is therefore answered at once, and the vector being looped over is not changed. All of
    // them get nextResult as it is now, not as it was when they were held.
    for (auto& completion : std::exchange(held, {})) completion(nextResult);
  }
  // Delivers a message as the page would post it.
  void post(const nlohmann::json& body) {
    // Only a handler named "allMessages" receives the body. If none is registered, the message is
    // dropped.
    for (auto& [name, receiver] : configuration.messageHandlers) {
      if (name == "allMessages") receiver(body);
    }
  }

  platform::WebViewConfiguration configuration;
  platform::WebViewDelegate* delegate = nullptr;
  std::string userAgent, loadedURL, requestUserAgent;
  double loadTimeout = 0;
  int loads = 0;
  std::vector<std::string> evaluated;
  platform::ScriptResult nextResult;
  bool hangs = false;  // a page whose scripts do not answer (until resume())
  std::vector<std::function<void(platform::ScriptResult)>> held;
};

class FakeWebContext : public platform::WebContext {
 public:
  std::shared_ptr<platform::WebView> createWebView(platform::WebViewConfiguration configuration) override {
    // The shared pointer is kept in views, so views.back() is the view the application just
    // received.
    views.push_back(std::make_shared<FakeWebView>(std::move(configuration)));
    return views.back();
  }
  void removeCaches(std::function<void()> completion) override {
    ++cacheRemovals;
    // The count rises before the completion runs, so the completion already sees the new value.
    completion();
  }
  void removeAllWebsiteData(std::function<void()> completion) override {
    ++fullRemovals;
    completion();
  }
  void allCookies(std::function<void(std::vector<platform::Cookie>)> completion) override { completion(cookies); }
  // The cookie is appended even if one with the same name exists, so repeats stack up in cookies.
  void addCookie(const platform::Cookie& cookie, std::function<void()> completion) override {
    cookies.push_back(cookie);
    completion();
  }
  std::vector<std::shared_ptr<FakeWebView>> views;
  std::vector<platform::Cookie> cookies;
  int cacheRemovals = 0;
  int fullRemovals = 0;
};

class FakePanels : public platform::Panels {
 public:
  int runAlert(const platform::AlertSpec& alert) override {
    alerts.push_back(alert);
    // The alert is recorded first. A set user function then chooses the answer; otherwise
    // nextButton is returned every time.
    return user ? user(alert) : nextButton;
  }
  void showAlertSheet(const platform::AlertSpec& alert, std::function<void(int)> completion) override {
    // As on the desktop: a sheet needs a window on screen, else it is never seen.
    if (windowShown && !windowShown()) return;
    // A sheet that is not shown leaves the earlier sheetCompletion in place.
    sheets.push_back(alert);
    // Only the latest sheet's completion is kept. A test answers the sheet by calling it with a
    // button index.
    sheetCompletion = std::move(completion);
  }
  void showNotice(const platform::NoticeSpec& notice) override { notices.push_back(notice); }
  std::optional<std::string> runTextInput(const platform::AlertSpec& alert, const std::string& defaultText) override {
    // Text inputs go into alerts too, so alerts lists runAlert and runTextInput calls in order,
    // and textDefaults holds one entry per text input.
    alerts.push_back(alert);
    textDefaults.push_back(defaultText);
    return enteredText;
  }
  std::optional<std::vector<std::string>> runOpenPanel(const platform::OpenPanelOptions& options) override {
    openPanels.push_back(options);
    return chosenFiles;
  }
  std::optional<std::string> runSavePanel(const platform::SavePanelOptions& options) override {
    savePanels.push_back(options);
    return savedFile;
  }
  std::vector<platform::SavePanelOptions> savePanels;
  std::optional<std::string> savedFile;
  std::vector<platform::AlertSpec> alerts, sheets;
  std::vector<platform::NoticeSpec> notices;
  std::vector<platform::OpenPanelOptions> openPanels;
  std::function<void(int)> sheetCompletion;
  std::function<bool()> windowShown;  // unset: always
  int nextButton = 0;
  // The user at a modal alert: may take its time (a nested loop), then answers.
  std::function<int(const platform::AlertSpec&)> user;
  std::vector<std::string> textDefaults;
  std::optional<std::string> enteredText;
  std::optional<std::vector<std::string>> chosenFiles;
};

class FakeWindow : public platform::MainWindow {
 public:
  void setDelegate(platform::MainWindowDelegate* newDelegate) override { delegate = newDelegate; }
  void setContent(const std::shared_ptr<platform::WebView>& view) override { content = view; }
  void setTitle(const std::string& newTitle) override { title = newTitle; }
  void setTitleBarColor(const Color& color) override { titleBarColor = color; }
  void setSimulateDeactivation(bool simulate) override { simulating = simulate; }
  bool simulateDeactivation() const override { return simulating; }
  void setMinimizeEnabled(bool enabled) override { minimizeEnabled = enabled; }
  void restoreGeometry(const platform::WindowGeometry& geometry) override { restored = geometry; }
  // Always reports key status. The only action it claims to handle is terminate.
  bool isKeyWindow() const override { return true; }
  bool respondsTo(platform::MenuAction action) const override { return action == platform::MenuAction::terminate; }
  // The menu item is ignored; only the action is recorded.
  void perform(platform::MenuAction action, platform::MenuItem&) override { performed.push_back(action); }

  platform::MainWindowDelegate* delegate = nullptr;
  std::shared_ptr<platform::WebView> content;
  std::string title;
  std::optional<Color> titleBarColor;
  bool simulating = false;
  bool minimizeEnabled = true;
  std::optional<platform::WindowGeometry> restored;
  std::vector<platform::MenuAction> performed;
};

class FakeModalWindow : public platform::ModalWindow {
 public:
  void setDelegate(platform::ModalWindowDelegate* newDelegate) override { delegate = newDelegate; }
  void setContentSize(int newWidth, int newHeight) override {
    width = newWidth;
    height = newHeight;
  }
  void setContent(const std::shared_ptr<platform::WebView>& view) override { content = view; }
  void show() override { ++shown; }
  void close() override {
    // The delegate's windowWillClose runs only on the first close. Later closes do nothing, and
    // without a delegate the window is just marked closed.
    if (closed) return;
    closed = true;
    if (delegate) delegate->windowWillClose();
  }
  platform::ModalWindowDelegate* delegate = nullptr;
  std::shared_ptr<platform::WebView> content;
  int width = 0, height = 0, shown = 0;
  bool closed = false;
};

class FakeApplication : public platform::Application {
 public:
  void terminate() override { ++terminations; }
  void openURL(const std::string& url) override { openedURLs.push_back(url); }
  void openFolder(const std::filesystem::path& folder) override { openedFolders.push_back(folder); }
  void addRecentFile(const std::filesystem::path& file, const std::string&) override { recentFiles.push_back(file); }
  void setMainMenu(std::shared_ptr<platform::Menu> menu) override { mainMenus.push_back(std::move(menu)); }
  std::shared_ptr<platform::ModalWindow> makeModalWindow() override {
    // Each call makes a new window, kept in modalWindows in creation order.
    modalWindows.push_back(std::make_shared<FakeModalWindow>());
    return modalWindows.back();
  }
  std::vector<std::shared_ptr<platform::MainWindow>> windows() override {
    // Returns an empty list until a test sets mainWindow.
    if (mainWindow) return {mainWindow};
    return {};
  }
  int terminations = 0;
  std::vector<std::string> openedURLs;
  std::vector<std::filesystem::path> openedFolders, recentFiles;
  std::vector<std::shared_ptr<platform::Menu>> mainMenus;
  std::vector<std::shared_ptr<FakeModalWindow>> modalWindows;
  std::shared_ptr<platform::MainWindow> mainWindow;
};

}  // namespace atelier::test

#include "platform/shell_services.h"

namespace atelier::test {

// Records heads-up messages, banners, badges and progress changes in the order they are asked for.
class FakeShell : public platform::ShellServices {
 public:
  void showHeadsUp(const std::string& message, double seconds) override { headsUps.emplace_back(message, seconds); }
  void deliverNotification(const std::string& message) override { banners.push_back(message); }
  void setBadge(const std::string& label) override { badges.push_back(label); }
  void showProgress(const std::string& text, std::function<void()> cancel) override {
    progress.push_back(text);
    progressCancel = std::move(cancel);
  }
  void hideProgress() override {
    // The "(hidden)" marker lets progress read as a timeline. The cancel callback is dropped so
    // hidden progress can no longer be cancelled.
    progress.push_back("(hidden)");
    progressCancel = nullptr;
  }
  std::function<void()> progressCancel;
  std::vector<std::pair<std::string, double>> headsUps;
  std::vector<std::string> banners, badges, progress;
};

}  // namespace atelier::test
