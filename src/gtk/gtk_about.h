#pragma once

#include <gtk/gtk.h>

namespace atelier::gtk {

// The About window: version and build, website, licence and credits from
// Info.json, and a button that opens the log folder. Main thread.
void showAboutDialog(GtkWindow* parent);
// Shows the folder of the log files in the desktop's file manager. Main thread.
void openLogFolder(GtkWindow* parent);

}  // namespace atelier::gtk
