#pragma once

#include "core/user_defaults.h"
#include "images/file_system_environment.h"
#include "images/image_library.h"
#include "platform/panels.h"

#include <memory>

namespace atelier {

// The picture library of the run: the rendition cache (emptied when its
// layout changed; the process stops when it cannot be made), the user's
// folders with the Pictures folder (in testing mode the sample folder
// "testFiles") added once, every bookmarked root open to the loopback server.
// Main thread, at start.
std::shared_ptr<ImageLibrary> makeImageLibrary(UserDefaults& defaults, std::shared_ptr<platform::Panels> panels,
                                               FolderIconProvider folderIcon);

}  // namespace atelier
