#pragma once

#include "platform/main_window.h"
#include "platform/panels.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace atelier::gtk {

// Files with one of the extensions, in any case ("x.Jpg" too). Patterns, not a
// custom filter, so that the desktop portal's chooser applies it as well.
GtkFileFilter* makeFileFilter(const std::vector<std::string>& extensions);

// Message dialogs and the file chooser of GTK, attached to the main window.
// Main thread only.
class GtkPanels : public platform::Panels {
 public:
  explicit GtkPanels(GtkWindow* parent) : parent_(parent) {}

  int runAlert(const platform::AlertSpec& alert) override;
  void showAlertSheet(const platform::AlertSpec& alert, std::function<void(int)> completion) override;
  void showNotice(const platform::NoticeSpec& notice) override;
  std::optional<std::string> runTextInput(const platform::AlertSpec& alert, const std::string& defaultText) override;
  std::optional<std::vector<std::string>> runOpenPanel(const platform::OpenPanelOptions& options) override;
  std::optional<std::string> runSavePanel(const platform::SavePanelOptions& options) override;

 private:
  GtkWidget* makeDialog(const platform::AlertSpec& alert) const;
  GtkWindow* parent_;
};

}  // namespace atelier::gtk
