#pragma once

#include "images/file_system_environment.h"

namespace atelier::gtk {

// Folder icons from the desktop's icon theme, 64 × 64 PNG, remembered by
// icon name. Callable from any thread: the theme is asked on the main thread
// (a caller elsewhere waits for it a short while at most).
FolderIconProvider makeFolderIconProvider();

}  // namespace atelier::gtk
