#pragma once

namespace atelier::gtk {

// Follows the desktop's light or dark preference (the settings portal's
// org.freedesktop.appearance color-scheme, as GNOME and KDE set it) into
// GTK's dark-theme preference, which WebKitGTK reports to the page as
// prefers-color-scheme; also when the user changes it while running. A dark
// GTK theme (…-dark) already reads as dark without the portal. Main thread,
// once at start; without a session bus or portal nothing changes.
void followDesktopColorScheme();

}  // namespace atelier::gtk
