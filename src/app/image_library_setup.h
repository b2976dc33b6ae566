#pragma once

#include "core/user_defaults.h"
#include "http/http_client.h"
#include "images/file_system_environment.h"
#include "images/image_library.h"
#include "images/retained_image_source.h"
#include "platform/panels.h"

#include <memory>

namespace atelier {

struct PictureLibrary {
  std::shared_ptr<ImageLibrary> library;
  std::shared_ptr<RetainedImageSource> retainedImages;
};

// The picture library of the run: the rendition cache (emptied when its
// layout changed; the process stops when it cannot be made), the user's
// folders with the Pictures folder (in testing mode the sample folder
// "testFiles") added once, every bookmarked root open to the loopback server,
// and the retained pictures (a fresh store per run in testing mode).
// Main thread, at start.
PictureLibrary makeImageLibrary(UserDefaults& defaults, std::shared_ptr<platform::Panels> panels,
                                FolderIconProvider folderIcon);

// Downloads of pictures imported from the web, through the transfer engine.
RetainedImageSource::Downloader makePictureDownloader(std::shared_ptr<HttpClient> client);

}  // namespace atelier
