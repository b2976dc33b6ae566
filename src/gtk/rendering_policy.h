#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace atelier::gtk {

// How the page is drawn: composited on the GPU where there is one (a render
// node under `dri`), by WebKit on the CPU otherwise. Without a GPU, GL is
// rendered in software, which costs more than drawing on the CPU and, at
// start-up, seconds before the first frame. Any thread.
WebKitHardwareAccelerationPolicy accelerationPolicy(const std::filesystem::path& dri = "/dev/dri");

}  // namespace atelier::gtk
