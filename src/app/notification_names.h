#pragma once

// The names lower layers observe live in core.
#include "core/notification_names.h"

namespace atelier::notifications {

// Posted after the page received a refreshed connection type.
inline constexpr const char* kConnectionTypeDidChange = "TzConnectionTypeDidChange";
// Cookie consent from the page: object 1 means yes.
inline constexpr const char* kCookieConsent = "C0002";
inline constexpr const char* kPrint = "TzPrintNotification";

}  // namespace atelier::notifications
