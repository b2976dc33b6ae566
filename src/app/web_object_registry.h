#pragma once

#include "app/webview_manager.h"
#include "bridge/web_object.h"

#include <memory>
#include <vector>

namespace atelier {

// The web objects the page can call, in registry order.
std::vector<std::shared_ptr<WebObject>> makeWebObjects(const NativeServices& natives);

}  // namespace atelier
