#pragma once

namespace atelier::notifications {

// The page finished its start-up ("webViewDidInit"); the menu waits for it.
inline constexpr const char* kWebViewDidCompleteInitialization = "TzvWebViewDidCompleteInitialization";
// The installed web-application files changed (new "li" timestamp).
inline constexpr const char* kIncrementalUpdateManagerDidChange = "TzIncrementalUpdateManagerDidChangeNotification";
// The user asked for a newer version of the application (menu or page).
inline constexpr const char* kMenuUpdateClicked = "TzMenuUpdateClicked";

}  // namespace atelier::notifications
