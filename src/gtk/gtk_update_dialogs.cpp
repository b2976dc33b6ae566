/*
 * Shows the update offer and plain update messages as non-blocking message dialogs over the parent
 * window. offerUpdate and showMessage each build a dialog and hand it to present, which keeps at
 * most one on screen through shown_: a new dialog destroys the previous one, and a destroy handler
 * clears shown_ once the recorded dialog goes away. The offer's answer comes from its response
 * signal; a replaced offer is destroyed without a response, so its answer is never called.
 */
#include "gtk/gtk_update_dialogs.h"

#include "core/resources.h"

#include <initializer_list>

namespace atelier::gtk {
namespace {

// Used as GTK response ids; any other response, such as closing the dialog with Escape, counts as
// Later.
enum Response { kLater = 0, kDownload = 1 };

std::string filled(const char* key, std::initializer_list<std::string> values) {
  return Resources::localizedString(key, values);
}

GtkWidget* notesView(const std::string& notes) {
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 8);
  gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), 8);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), notes.c_str(), -1);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  // No horizontal scrolling, so the notes wrap to the dialog's width; the 180-pixel minimum keeps
  // several lines visible before scrolling starts.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scrolled), 180);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scrolled), view);
  return scrolled;
}

}  // namespace

void GtkUpdateDialogs::offerUpdate(const platform::UpdateOffer& offer, std::function<void(bool download)> answer) {
  GtkWidget* dialog = gtk_message_dialog_new(parent_, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_NONE, "%s",
                                             filled("update.offer.title", {offer.applicationName}).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), Resources::localizedString("update.check.title").c_str());
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      filled("update.offer.text", {offer.applicationName, offer.newVersion, offer.currentVersion}).c_str());
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  // Notes and link are each added only when present; the notes expand when the resizable dialog
  // grows.
  if (!offer.releaseNotes.empty()) gtk_box_pack_start(GTK_BOX(area), notesView(offer.releaseNotes), TRUE, TRUE, 0);
  if (!offer.releaseNotesLink.empty()) {
    gtk_box_pack_start(GTK_BOX(area), gtk_link_button_new(offer.releaseNotesLink.c_str()), FALSE, FALSE, 0);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), Resources::localizedString("update.offer.later").c_str(), kLater);
  gtk_dialog_add_button(GTK_DIALOG(dialog), Resources::localizedString("update.offer.download").c_str(), kDownload);
  // Enter picks Download.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kDownload);
  gtk_window_set_resizable(GTK_WINDOW(dialog), TRUE);

  using Answer = std::function<void(bool)>;
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* self, int response, gpointer data) {
                          // Copied before the dialog is destroyed, because destruction drops this
                          // handler and its destroy notify deletes the boxed answer that data
                          // points to.
                          auto chosen = *static_cast<Answer*>(data);
                          gtk_widget_destroy(GTK_WIDGET(self));
                          if (chosen) chosen(response == kDownload);
                        }),
                        new Answer(std::move(answer)),
                        [](gpointer data, GClosure*) { delete static_cast<Answer*>(data); },
                        static_cast<GConnectFlags>(0));
  present(dialog);
}

void GtkUpdateDialogs::showMessage(const std::string& title, const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(parent_, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  // The only responses are OK or closing; either destroys the dialog, which present's destroy
  // handler notices.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  present(dialog);
}

void GtkUpdateDialogs::present(GtkWidget* dialog) {
  if (shown_) gtk_widget_destroy(shown_);  // the newer outcome replaces an unanswered one
  // Comparing with shown_ lets only the dialog still recorded clear it; the old dialog destroyed
  // just above clears it before the new one is stored.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* self, gpointer data) {
                     auto* owner = static_cast<GtkUpdateDialogs*>(data);
                     if (owner->shown_ == self) owner->shown_ = nullptr;
                   }),
                   this);
  shown_ = dialog;
  gtk_widget_show_all(dialog);
}

}  // namespace atelier::gtk
