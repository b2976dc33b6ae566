#include "gtk/rendering_policy.h"

#include <string_view>
#include <system_error>

namespace atelier::gtk {

WebKitHardwareAccelerationPolicy accelerationPolicy(const std::filesystem::path& dri) {
  std::error_code ec;
  // A display-only device (card0 of a simple framebuffer) has no render node.
  for (std::filesystem::directory_iterator entry(dri, ec), end; !ec && entry != end; entry.increment(ec)) {
    if (std::string_view(entry->path().filename().c_str()).starts_with("renderD")) {
      return WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
    }
  }
  return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

}  // namespace atelier::gtk
