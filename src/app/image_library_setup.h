#pragma once

#include "core/user_defaults.h"
#include "transfer/file_transfer.h"
#include "images/file_system_environment.h"
#include "images/image_library.h"
#include "images/media_library/media_library_image_source.h"
#include "images/retained_image_source.h"
#include "platform/panels.h"

#include <memory>

namespace atelier {

struct PictureLibrary {
  std::shared_ptr<ImageLibrary> library;
  std::shared_ptr<RetainedImageSource> retainedImages;
  std::shared_ptr<MediaLibraryImageSource> photoLibraries;  // also inside library
};

// The picture library of the run: the rendition cache (emptied when its
// layout changed; the process stops when it cannot be made), the user's
// folders with the Pictures folder (in testing mode the sample folder
// "testFiles") added once, every bookmarked root open to the loopback server,
// and the retained pictures (a fresh store per run in testing mode).
// Main thread, at start.
PictureLibrary makeImageLibrary(UserDefaults& defaults, std::shared_ptr<platform::Panels> panels,
                                FolderIconProvider folderIcon);

// Once the first load found photos and the user was never asked (not in
// testing mode), a sheet on the main window asks whether the photo managers'
// albums may be shown. Call it once the main window is on screen: a sheet
// without a window is never seen. Main thread; does not block.
void askForPhotoLibraryConsent(MediaLibraryImageSource& photoLibraries, std::shared_ptr<platform::Panels> panels);

// The user is asked again at this start (the stored answer goes back to "not
// determined"). Main thread, before the picture library is made.
void forgetPhotoLibraryAnswer(UserDefaults& defaults);

// Downloads of pictures imported from the web, through the transfer engine.
RetainedImageSource::Downloader makePictureDownloader(std::shared_ptr<FileTransfer> transfer);

}  // namespace atelier
