#pragma once

#include "app/native_services.h"
#include "bridge/web_object.h"
#include "platform/panels.h"

#include <memory>
#include <vector>

namespace atelier {

// The web objects the page can call, in registry order. Main thread.
// Without a transfer engine, "file" gets one of its own on the client.
std::vector<std::shared_ptr<WebObject>> makeWebObjects(const NativeServices& natives,
                                                       const std::shared_ptr<platform::Panels>& panels = nullptr);

}  // namespace atelier
