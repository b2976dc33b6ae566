#pragma once

#include "app/app_update_manager.h"
#include "app/project_file_opener.h"
#include "http/http_client.h"
#include "images/image_library.h"
#include "images/picture_web_object.h"
#include "serving/request_proxy.h"
#include "storage/multi_level_file_storage.h"
#include "transfer/file_transfer.h"
#include "updates/incremental_update_manager.h"

#include <functional>
#include <memory>

namespace atelier {

// What the application delegate builds before the web view and hands down:
// the started loopback server, the native requests' client, the storage the
// "_data" route reads, the transfer engine on that client, and the facts of
// the screen. Web objects are made from these; a missing one is made on the
// spot or its web object left out.
struct NativeServices {
  std::shared_ptr<RequestProxy> proxy;
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<MultiLevelFileStorage> storage;
  std::shared_ptr<FileTransfer> transfer;
  // The user's pictures for the "picture" web object; none: no such object.
  std::shared_ptr<ImageLibrary> images;
  // Its retained pictures, imports and folder watch.
  PictureKeeping pictureKeeping;
  std::shared_ptr<IncrementalUpdateManager> updates;
  // Owned by the application delegate: its observers end with it.
  std::weak_ptr<const AppUpdateManager> appUpdater;
  // Project files handed to the application; none: "project" reads none without the panel.
  std::shared_ptr<ProjectFileOpener> projectFiles;
  // Pixels per point of the main screen (text previews); 1 when not given.
  std::function<double()> screenScaleFactor;
};

}  // namespace atelier
