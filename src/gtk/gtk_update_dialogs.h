#pragma once

#include "platform/update_dialogs.h"

#include <gtk/gtk.h>

namespace atelier::gtk {

// The update offer and the check's messages as GTK dialogs over the main
// window; neither blocks the main loop. Main thread only.
class GtkUpdateDialogs : public platform::UpdateDialogs {
 public:
  explicit GtkUpdateDialogs(GtkWindow* parent) : parent_(parent) {}
  void offerUpdate(const platform::UpdateOffer& offer, std::function<void(bool download)> answer) override;
  void showMessage(const std::string& title, const std::string& text) override;

  // The dialog on screen, for tests: nothing when none is.
  GtkWidget* shownDialog() const { return shown_; }

 private:
  void present(GtkWidget* dialog);
  GtkWindow* parent_;
  GtkWidget* shown_ = nullptr;
};

}  // namespace atelier::gtk
