/*
 * Implements the platform's dialogs with GTK. Modal alerts and text input run a nested loop
 * through gtk_dialog_run, while alert sheets and notices are shown and answered from a response
 * handler. Open and save panels use native file choosers. Alert buttons use their index as the
 * response id, so callers get back the chosen button's index. Any negative response, such as
 * closing the dialog, becomes -1.
 */
#include "gtk/gtk_panels.h"

#include "core/logging.h"
#include "core/resources.h"

namespace atelier::gtk {

// Extensions match case-insensitively by bracketing each letter: "png" becomes "*.[pP][nN][gG]",
// and "tar.gz" becomes "*.[tT][aA][rR].[gG][zZ]" with its dot kept.
GtkFileFilter* makeFileFilter(const std::vector<std::string>& extensions) {
  GtkFileFilter* filter = gtk_file_filter_new();
  for (const auto& extension : extensions) {
    // A page's accept list may name media types ("image/png", "image/*").
    if (extension.find('/') != std::string::npos) {
      gtk_file_filter_add_mime_type(filter, extension.c_str());
      continue;
    }
    std::string pattern = "*.";
    for (char c : extension) {
      if (g_ascii_isalpha(c)) {
        pattern += {'[', g_ascii_tolower(c), g_ascii_toupper(c), ']'};
      } else {
        pattern += c;
      }
    }
    gtk_file_filter_add_pattern(filter, pattern.c_str());
  }
  return filter;
}

GtkWidget* GtkPanels::makeDialog(const platform::AlertSpec& alert) const {
  GtkWidget* dialog = gtk_message_dialog_new(parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", alert.messageText.c_str());
  if (!alert.informativeText.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert.informativeText.c_str());
  }
  for (size_t i = 0; i < alert.buttons.size(); ++i) {
    // Each button's index is its response id, so the first button, index 0, is also the default.
    gtk_dialog_add_button(GTK_DIALOG(dialog), alert.buttons[i].c_str(), static_cast<int>(i));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  return dialog;
}

int GtkPanels::runAlert(const platform::AlertSpec& alert) {
  GtkWidget* dialog = makeDialog(alert);
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Negative ids, such as GTK_RESPONSE_DELETE_EVENT when the dialog is closed from the title bar,
  // map to -1.
  return response >= 0 ? response : -1;
}

void GtkPanels::showAlertSheet(const platform::AlertSpec& alert, std::function<void(int)> completion) {
  // Without a visible parent, nothing is shown and the completion is never called.
  if (!parent_ || !gtk_widget_get_visible(GTK_WIDGET(parent_))) return;
  GtkWidget* dialog = makeDialog(alert);
  // The completion is boxed on the heap; the closure's destroy notify deletes it when the handler
  // is disconnected as the dialog is destroyed.
  auto* boxed = new std::function<void(int)>(std::move(completion));
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* self, int response, gpointer data) {
                          auto* callback = static_cast<std::function<void(int)>*>(data);
                          gtk_widget_hide(GTK_WIDGET(self));
                          (*callback)(response >= 0 ? response : -1);
                          gtk_widget_destroy(GTK_WIDGET(self));
                        }),
                        boxed, [](gpointer data, GClosure*) { delete static_cast<std::function<void(int)>*>(data); },
                        static_cast<GConnectFlags>(0));
  gtk_widget_show(dialog);
}

void GtkPanels::showNotice(const platform::NoticeSpec& notice) {
  // Not modal: the user goes on working and closes it when read.
  GtkWidget* dialog = gtk_message_dialog_new(parent_, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE,
                                             "%s", notice.messageText.c_str());
  if (!notice.informativeText.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", notice.informativeText.c_str());
  }
  // Any non-negative id works here as long as it differs from GTK_RESPONSE_CLOSE; as a constexpr
  // it needs no capture in the lambda.
  constexpr int kAction = 1;
  if (!notice.actionTitle.empty() && notice.action) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), notice.actionTitle.c_str(), kAction);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), Resources::localizedString("platform.alert.button.close").c_str(),
                        GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  // Copied even when empty; the handler checks it before calling.
  auto* boxed = new std::function<void()>(notice.action);
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* self, int response, gpointer data) {
                          auto* action = static_cast<std::function<void()>*>(data);
                          if (response == kAction && *action) (*action)();
                          gtk_widget_destroy(GTK_WIDGET(self));
                        }),
                        boxed, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
                        static_cast<GConnectFlags>(0));
  gtk_widget_show(dialog);
}

std::optional<std::string> GtkPanels::runTextInput(const platform::AlertSpec& alert, const std::string& defaultText) {
  GtkWidget* dialog = makeDialog(alert);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), defaultText.c_str());
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), entry, FALSE, FALSE, 0);
  gtk_widget_show(entry);
  std::optional<std::string> text;
  // Only the first button (response 0) gives text, and Enter in the entry triggers that default
  // too; other buttons or closing give nullopt.
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == 0) text = gtk_entry_get_text(GTK_ENTRY(entry));
  gtk_widget_destroy(dialog);
  return text;
}

std::optional<std::vector<std::string>> GtkPanels::runOpenPanel(const platform::OpenPanelOptions& options) {
  // With allowsDirectories set, the chooser selects folders instead of files.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      options.title.empty() ? nullptr : options.title.c_str(), parent_,
      options.allowsDirectories ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.allowsMultipleSelection);
  if (!options.folder.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), options.folder.c_str());
  // A filter is set only when types are given; otherwise all files are listed.
  if (!options.fileTypes.empty()) gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), makeFileFilter(options.fileTypes));
  std::optional<std::vector<std::string>> chosen;
  // Cancel or close leaves chosen empty; accepting yields a vector of the selected filenames.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
    for (GSList* item = files; item; item = item->next) {
      // Each filename is copied into the result, then its GLib string is freed.
      chosen->emplace_back(static_cast<char*>(item->data));
      g_free(item->data);
    }
    g_slist_free(files);
  }
  g_object_unref(chooser);
  return chosen;
}

std::optional<std::string> GtkPanels::runSavePanel(const platform::SavePanelOptions& options) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                              parent_, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  // GTK asks before overwriting an existing file.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  if (!options.fileTypes.empty()) gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), makeFileFilter(options.fileTypes));
  // Never the process's working folder, which is wherever the launcher started it.
  const std::string folder = options.folder.empty() ? g_get_home_dir() : options.folder;
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
  // suggestedName fills the name field, even when it is empty.
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), options.suggestedName.c_str());
  std::optional<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      chosen = file;
      g_free(file);
    }
  }
  g_object_unref(chooser);
  return chosen;
}

}  // namespace atelier::gtk
