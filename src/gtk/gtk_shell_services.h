#pragma once

#include "platform/shell_services.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>

namespace atelier::gtk {

// Heads-up messages as an overlay of the main window (works on Wayland too),
// desktop notifications through GNotification, the launcher badge through
// the Unity LauncherEntry signal that docks and task bars read, and the
// small modal progress window. Used on the main (GTK) thread only.
class GtkShellServices : public platform::ShellServices {
 public:
  // Notifications go through application when it is on the session bus;
  // otherwise they show as heads-up messages.
  GtkShellServices(GtkWindow* mainWindow, GtkOverlay* overlay, GApplication* application = nullptr);
  ~GtkShellServices() override;

  void showHeadsUp(const std::string& message, double seconds) override;
  void deliverNotification(const std::string& message) override;
  void setBadge(const std::string& label) override;
  void showProgress(const std::string& text, std::function<void()> cancel) override;
  void hideProgress() override;

 private:
  GtkWindow* mainWindow_;
  GtkWidget* headsUp_ = nullptr;
  GtkWidget* headsUpLabel_ = nullptr;
  GtkWidget* progress_ = nullptr;
  std::function<void()> progressCancel_;
  GApplication* application_;  // for desktop notifications
};

}  // namespace atelier::gtk
