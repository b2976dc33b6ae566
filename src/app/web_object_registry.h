#pragma once

#include "bridge/web_object.h"
#include "http/http_client.h"
#include "images/image_library.h"
#include "images/picture_web_object.h"
#include "platform/panels.h"
#include "transfer/file_transfer.h"

#include <memory>
#include <vector>

namespace atelier {

// The web objects the page can call, in registry order.
// Without a transfer engine, "file" gets one of its own on the client;
// without a picture library there is no "picture" and no "project".
std::vector<std::shared_ptr<WebObject>> makeWebObjects(const std::shared_ptr<HttpClient>& client,
                                                       const std::shared_ptr<platform::Panels>& panels = nullptr,
                                                       std::shared_ptr<FileTransfer> transfer = nullptr,
                                                       const std::shared_ptr<ImageLibrary>& images = nullptr,
                                                       const PictureKeeping& pictureKeeping = {});

}  // namespace atelier
