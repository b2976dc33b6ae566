#pragma once

#include "core/color.h"
#include "platform/menu.h"
#include "platform/modal_window.h"
#include "platform/web_view.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace atelier::platform {

// Where the main window is and how large, in the desktop's units. The size
// is the one it has when not maximized; the desktop may not tell where the
// window is (Wayland), and then places it itself.
struct WindowGeometry {
  std::optional<int> x, y;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool operator==(const WindowGeometry&) const = default;
};

// Events of the main window, answered by the application delegate. Called
// on the main thread.
class MainWindowDelegate {
 public:
  virtual ~MainWindowDelegate() = default;
  // False keeps the window open.
  virtual bool windowShouldClose() = 0;
  virtual void windowWillEnterFullScreen() = 0;
  virtual void windowWillExitFullScreen() = 0;
  // The user moved, resized, maximized or restored the window.
  virtual void windowDidChangeGeometry(const WindowGeometry& /*geometry*/) {}
};

// Local files dragged onto the window: whether the drag is taken (answered
// while it hovers) and what a drop does (false refuses it). Main thread.
struct FileDropHandler {
  std::function<bool(const std::vector<std::string>& paths)> accepts;
  std::function<bool(const std::vector<std::string>& paths)> perform;
};

// The application's only document window; its content is the web view. It
// starts the responder chain of menu actions. Used on the main thread only.
class MainWindow : public MenuResponder {
 public:
  virtual ~MainWindow() = default;
  virtual void setDelegate(MainWindowDelegate* delegate) = 0;
  // Puts the web view in the content area, resizing with it.
  virtual void setContent(const std::shared_ptr<WebView>& webView) = 0;
  virtual void setTitle(const std::string& title) = 0;
  virtual void setTitleBarColor(const Color& color) = 0;
  // While set, the window cannot become the key window, its content takes
  // no clicks and looks dimmed (a modal web window is in front).
  virtual void setSimulateDeactivation(bool simulate) = 0;
  virtual bool simulateDeactivation() const = 0;
  virtual void setMinimizeEnabled(bool enabled) = 0;
  virtual bool isKeyWindow() const = 0;
  // Pixels per point of the screen the window is on.
  virtual double backingScaleFactor() const { return 1; }
  // Before the window is first shown: where it opens.
  virtual void restoreGeometry(const WindowGeometry& /*geometry*/) {}
  // Without handlers (the default) the content handles drags as it likes.
  virtual void setFileDropHandler(FileDropHandler /*handler*/) {}
};

// The application itself. Used on the main thread only.
class Application {
 public:
  virtual ~Application() = default;
  virtual void terminate() = 0;
  virtual void openURL(const std::string& url) = 0;
  // Shows a local folder in the desktop's file manager.
  virtual void openFolder(const std::filesystem::path& folder) = 0;
  // Adds a file to the desktop's recently used files.
  virtual void addRecentFile(const std::filesystem::path& file, const std::string& mimeType) = 0;
  virtual void setMainMenu(std::shared_ptr<Menu> menu) = 0;
  virtual std::shared_ptr<ModalWindow> makeModalWindow() = 0;
  // The document windows (the main window), for dimming behind a modal one.
  virtual std::vector<std::shared_ptr<MainWindow>> windows() = 0;
};

}  // namespace atelier::platform
