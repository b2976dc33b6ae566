#pragma once

#include <gio/gio.h>

#include <string>

namespace atelier::gtk {

// Makes the application's icon (named after the bundle identifier) the
// default icon of every window; the icon theme also looks in the icons
// folder beside the resources, where an installed copy and the build keep it.
// Main thread, after GTK is initialised.
void useApplicationIcon();

// The icon's name in the theme; a generic one when the theme has no icon of ours.
std::string applicationIconName();

// The application's icon for notifications: its file when the theme has
// one, else its name. A new reference, or null before GTK is initialised.
GIcon* applicationIcon();

}  // namespace atelier::gtk
