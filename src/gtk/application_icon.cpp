/*
 * Finds the application's icon by its bundle identifier in the default icon theme, with a generic
 * theme icon as the fallback.
 */
#include "gtk/application_icon.h"

#include "core/app_info.h"
#include "core/resources.h"

#include <gtk/gtk.h>

namespace atelier::gtk {

void useApplicationIcon() {
  // Resolves to a sibling of the resources folder; lexically_normal folds the ".." away.
  auto icons = (Resources::directory() / ".." / "icons").lexically_normal();
  std::error_code ec;
  if (std::filesystem::is_directory(icons, ec)) {
    // Appended before the default icon name is set, so the theme lookup can find the icon in this
    // folder.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icons.c_str());
  }
  gtk_window_set_default_icon_name(applicationIconName().c_str());
}

std::string applicationIconName() {
  auto name = AppInfo::bundleIdentifier();
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  return theme && gtk_icon_theme_has_icon(theme, name.c_str()) ? name : "applications-graphics";
}

GIcon* applicationIcon() {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return nullptr;
  auto name = AppInfo::bundleIdentifier();
  // Notification services run elsewhere and may not search our folders: hand them the file.
  if (GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name.c_str(), 256, static_cast<GtkIconLookupFlags>(0))) {
    GIcon* icon = nullptr;
    if (const char* file = gtk_icon_info_get_filename(info)) {
      GFile* location = g_file_new_for_path(file);
      icon = g_file_icon_new(location);
      g_object_unref(location);
    }
    g_object_unref(info);
    if (icon) return icon;
  }
  return g_themed_icon_new(name.c_str());
}

}  // namespace atelier::gtk
