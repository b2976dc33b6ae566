#pragma once

namespace atelier::notifications {

// The page finished its start-up ("webViewDidInit"); the menu waits for it.
inline constexpr const char* kWebViewDidCompleteInitialization = "TzvWebViewDidCompleteInitialization";

}  // namespace atelier::notifications
