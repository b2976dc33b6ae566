/*
 * Checks accelerationPolicy against a fake DRI folder built per case in the temp directory. Only a
 * render node gives on-demand acceleration; a missing folder, an empty one or a display-only card
 * give never.
 */
#include "gtk/rendering_policy.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace atelier::gtk {
namespace {

namespace fs = std::filesystem;

TEST(RenderingPolicyTest, OnlyARenderNodeMeansAGpu) {
  struct Case {
    const char* note;
    std::vector<const char*> devices;  // nullptr: no device folder at all
    WebKitHardwareAccelerationPolicy expected;
  };
  const std::vector<Case> cases = {
      {"no device folder", {nullptr}, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
      {"empty device folder", {}, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
      {"display-only device", {"card0"}, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
      {"a GPU", {"card0", "renderD128"}, WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // The process id keeps concurrent runs apart; the folder is removed before and after each
    // case.
    auto dri = fs::temp_directory_path() / ("atelier-dri-" + std::to_string(::getpid()));
    fs::remove_all(dri);
    // A lone nullptr entry means no folder at all, while an empty list still creates the folder.
    if (c.devices.empty() || c.devices.front()) fs::create_directories(dri);
    for (const char* device : c.devices) {
      if (device) std::ofstream(dri / device).put('\n');
    }
    EXPECT_EQ(accelerationPolicy(dri), c.expected);
    fs::remove_all(dri);
  }
}

}  // namespace
}  // namespace atelier::gtk
