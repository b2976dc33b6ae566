#pragma once

#include "bridge/web_object.h"
#include "http/http_client.h"
#include "images/image_library.h"
#include "images/picture_web_object.h"

#include <memory>
#include <vector>

namespace atelier {

// The web objects the page can call, in registry order.
std::vector<std::shared_ptr<WebObject>> makeWebObjects(const std::shared_ptr<HttpClient>& client,
                                                      const std::shared_ptr<ImageLibrary>& images = nullptr,
                                                      const PictureKeeping& pictureKeeping = {});

}  // namespace atelier
