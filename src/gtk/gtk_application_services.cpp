#include "gtk/gtk_application_services.h"

#include "core/logging.h"
#include "gtk/gtk_modal_window.h"

#include <gtk/gtk.h>

#include <cstdlib>

namespace atelier::gtk {

void GtkApplicationServices::terminate() {
  // From a callback of the main loop itself: leave it, and main() ends in order.
  if (g_main_depth() <= 1) {
    if (application_) g_application_quit(application_);
    return;
  }
  // Inside a nested loop (a dialog of the page, a panel), which would keep
  // running until its own window is answered: end the process here, as the
  // user asked. Everything the application keeps is already on disk.
  logWarning("General/Application", "terminate(_:)", "Quitting from inside a nested main loop");
  Log::flush();
  std::exit(0);
}

void GtkApplicationServices::openURL(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    logError("General/Application", "openURL(_:)", std::string("Could not open ") + url + ": " + error->message);
    g_error_free(error);
  }
}

void GtkApplicationServices::openFolder(const std::filesystem::path& folder) {
  GError* error = nullptr;
  char* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
  if (!uri) {
    logError("General/Application", "openFolder(_:)", "Could not open " + folder.string() + ": " + error->message);
    g_error_free(error);
    return;
  }
  openURL(uri);
  g_free(uri);
}

void GtkApplicationServices::addRecentFile(const std::filesystem::path& file, const std::string& mimeType) {
  char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  if (!uri) return;
  // Registered with the launcher's command, so the desktop's lists open it here.
  std::string appName = g_get_application_name() ? g_get_application_name() : "atelier";
  char appExec[] = "atelier %f";
  GtkRecentData data{};
  data.mime_type = const_cast<char*>(mimeType.c_str());
  data.app_name = appName.data();
  data.app_exec = appExec;
  if (!gtk_recent_manager_add_full(gtk_recent_manager_get_default(), uri, &data)) {
    logWarning("General/Application", "addRecentFile(_:)", "Could not add " + file.string() + " to the recent files");
  }
  g_free(uri);
}

void GtkApplicationServices::setMainMenu(std::shared_ptr<platform::Menu> menu) {
  mainWindow_->setMainMenu(std::move(menu));
}

std::shared_ptr<platform::ModalWindow> GtkApplicationServices::makeModalWindow() {
  return std::make_shared<GtkModalWindow>(mainWindow_->window());
}

}  // namespace atelier::gtk
