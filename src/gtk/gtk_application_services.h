#pragma once

#include "gtk/gtk_main_window.h"
#include "platform/main_window.h"

#include <memory>

namespace atelier::gtk {

// Terminating, opening addresses with the desktop's default handler, the
// menu bar of the main window and modal windows in front of it. Main thread only.
class GtkApplicationServices : public platform::Application {
 public:
  // application runs the main loop (may be null where no loop of its own runs).
  GtkApplicationServices(std::shared_ptr<GtkMainWindow> mainWindow, GApplication* application)
      : mainWindow_(std::move(mainWindow)), application_(application) {}

  // Ends the application's main loop; from inside a nested loop it ends the process.
  void terminate() override;
  void openURL(const std::string& url) override;
  void openFolder(const std::filesystem::path& folder) override;
  void addRecentFile(const std::filesystem::path& file, const std::string& mimeType) override;
  void setMainMenu(std::shared_ptr<platform::Menu> menu) override;
  std::shared_ptr<platform::ModalWindow> makeModalWindow() override;
  std::vector<std::shared_ptr<platform::MainWindow>> windows() override { return {mainWindow_}; }

 private:
  std::shared_ptr<GtkMainWindow> mainWindow_;
  GApplication* application_;
};

}  // namespace atelier::gtk
