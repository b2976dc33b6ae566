#pragma once

namespace atelier::notifications {

// The set of root folders changed (a folder added, removed or dropped on the window).
inline constexpr const char* kImageLibraryRootItemsDidChange = "TzImageLibraryRootItemsDidChange";

}  // namespace atelier::notifications
