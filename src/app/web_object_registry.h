#pragma once

#include "bridge/web_object.h"
#include "http/http_client.h"

#include <functional>
#include <memory>
#include <vector>

namespace atelier {

// The web objects the page can call, in registry order.
// `screenScaleFactor`: pixels per point of the main screen.
std::vector<std::shared_ptr<WebObject>> makeWebObjects(const std::shared_ptr<HttpClient>& client,
                                                       std::function<double()> screenScaleFactor = {});

}  // namespace atelier
