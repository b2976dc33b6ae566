#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace atelier {

// A cookie as a target service set it (what the local origin keeps of it).
struct TargetCookie {
  std::string name;
  std::string value;
  bool httpOnly = false;
  std::optional<time_t> expires;  // Max-Age wins over Expires
};

// The last second a four-digit year can write: Fri, 31 Dec 9999 23:59:59.
inline constexpr time_t kLatestCookieDate = 253402300799;

// One cookie per Set-Cookie value; values without "name=" are skipped.
// Any text is safe here (the fuzz target calls it with raw header values).
std::vector<TargetCookie> parseSetCookies(const std::vector<std::string>& values, time_t now);
// "NAME=VALUE; Path=/[; HttpOnly][; Expires=Thu, 01 Jan 1970 00:00:00 UTC]"
std::string localCookieLine(const TargetCookie& cookie);
// An expiry moved into [epoch, kLatestCookieDate].
time_t boundedExpiry(time_t time);
// "EEE, dd MMM yyyy HH:mm:ss 'UTC'" in English, in UTC; times outside the
// writable range are bounded first.
std::string cookieDate(time_t time);

}  // namespace atelier
