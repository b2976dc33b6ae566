/*
 * Builds the About dialog from AppInfo and Info.json strings, with an extra button whose response
 * opens the log folder through the desktop's URI handler. The dialog is shown without a nested
 * loop, and its response handler decides whether to destroy it.
 */
#include "gtk/gtk_about.h"

#include "core/app_info.h"
#include "core/app_paths.h"
#include "core/logging.h"
#include "core/resources.h"
#include "gtk/application_icon.h"

#include <string>

namespace atelier::gtk {
namespace {

// A positive response id, apart from GTK's built-in responses, which are all negative.
constexpr int kOpenLogs = 1;

// What the editor is built on, for the credits.
const char* const kBuiltWith[] = {"GTK", "WebKitGTK", "libvips", "Pango and Cairo", "Boost.Beast", "libcurl",
                                  "SQLite", "spdlog", "minizip", nullptr};

}  // namespace

void openLogFolder(GtkWindow* parent) {
  auto folder = AppPaths::logDirectory();
  GError* error = nullptr;
  char* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
  // Both failure paths, turning the path into a URI and showing it, leave a GError to log; it is
  // freed once below.
  if (uri && !gtk_show_uri_on_window(parent, uri, GDK_CURRENT_TIME, &error)) {
    logError("General/Application", "openLogFolder()", "Could not open " + folder.string() + ": " + error->message);
  } else if (!uri) {
    logError("General/Application", "openLogFolder()", "Could not open " + folder.string() + ": " + error->message);
  }
  if (error) g_error_free(error);
  g_free(uri);
}

void showAboutDialog(GtkWindow* parent) {
  auto version = AppInfo::shortVersion() + " (" + AppInfo::buildNumber() + ")";
  // A missing Info.json entry becomes empty, and the setter for an empty value is skipped, so the
  // dialog leaves that field out.
  auto website = Resources::infoString("AtelierWebsite").value_or("");
  auto licence = Resources::infoString("AtelierLicense").value_or("");
  auto copyright = Resources::infoString("AtelierCopyright").value_or("");
  auto developer = Resources::infoString("AtelierDeveloper").value_or("");
  // Null-terminated as GTK requires; points into developer, which is still alive when the setter
  // below reads it.
  const char* authors[] = {developer.c_str(), nullptr};
  GtkWidget* about = gtk_about_dialog_new();
  GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(about);
  gtk_window_set_transient_for(GTK_WINDOW(about), parent);
  gtk_window_set_modal(GTK_WINDOW(about), TRUE);
  gtk_about_dialog_set_program_name(dialog, AppInfo::bundleName().c_str());
  gtk_about_dialog_set_version(dialog, version.c_str());
  gtk_about_dialog_set_logo_icon_name(dialog, applicationIconName().c_str());
  if (!website.empty()) gtk_about_dialog_set_website(dialog, website.c_str());
  if (!copyright.empty()) gtk_about_dialog_set_copyright(dialog, copyright.c_str());
  if (!licence.empty()) {
    gtk_about_dialog_set_license_type(dialog, GTK_LICENSE_CUSTOM);
    gtk_about_dialog_set_license(dialog, licence.c_str());
  }
  if (!developer.empty()) gtk_about_dialog_set_authors(dialog, authors);
  // The const_cast only adds const to match the setter's parameter type; the array ends in
  // nullptr.
  gtk_about_dialog_add_credit_section(dialog, "Built with", const_cast<const char**>(kBuiltWith));
  gtk_dialog_add_button(GTK_DIALOG(about), Resources::localizedString("platform.alert.button.showLogs").c_str(),
                        kOpenLogs);
  // The unary + turns the captureless lambda into a plain function pointer for G_CALLBACK.
  g_signal_connect(about, "response", G_CALLBACK(+[](GtkDialog* self, int response, gpointer) {
                     // The log button leaves the dialog open; every other response, closing the
                     // window included, destroys it.
                     if (response == kOpenLogs) return openLogFolder(GTK_WINDOW(self));
                     gtk_widget_destroy(GTK_WIDGET(self));
                   }),
                   nullptr);
  gtk_widget_show(about);
}

}  // namespace atelier::gtk
