/*
 * Parses the Set-Cookie values of target services into TargetCookie records and writes them back
 * as cookie lines for the local origin. Each value yields a name and value from its first segment.
 * Only three attributes are kept: HttpOnly, Expires read with curl_getdate, and Max-Age turned
 * into an absolute time from the given now. Every expiry passes through boundedExpiry, so
 * cookieDate always has a four-digit year to write.
 */
#include "serving/cookie_rewrite.h"

#include "core/text_helpers.h"
#include "http/response_preparation.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace atelier {
namespace {

bool named(std::string_view attribute, const char* name) {
  // Case-insensitive exact match: because the lengths must be equal, "HttpOnlyX" does not match
  // "HttpOnly".
  return attribute.size() == std::strlen(name) && ::strncasecmp(attribute.data(), name, attribute.size()) == 0;
}

// A number of seconds, optionally negative; anything else is ignored, as
// browsers do. Out-of-range values saturate (strtoll).
std::optional<long long> maxAgeSeconds(std::string_view value) {
  // strtoll would skip leading blanks and accept "+", so the first character is checked
  // beforehand; "+5" and " 5" are refused.
  if (value.empty() || !(value.front() == '-' || (value.front() >= '0' && value.front() <= '9'))) return std::nullopt;
  std::string digits(value);
  char* end = nullptr;
  long long seconds = std::strtoll(digits.c_str(), &end, 10);
  // Trailing text such as "10s", or a lone "-", refuses the whole value.
  if (end != digits.c_str() + digits.size() || digits == "-") return std::nullopt;
  return seconds;
}

// now + seconds without overflow: past lifetimes end at the epoch, lifetimes
// beyond the last writable date end there.
time_t expiryAfter(time_t now, long long seconds) {
  // A zero or negative Max-Age gives the epoch, so the cookie is already expired.
  if (seconds <= 0) return 0;
  time_t base = boundedExpiry(now);
  // Compares seconds against the room left instead of adding first, so a saturated value such as
  // LLONG_MAX cannot overflow base + seconds.
  if (seconds >= kLatestCookieDate - base) return kLatestCookieDate;
  return base + static_cast<time_t>(seconds);
}

}  // namespace

time_t boundedExpiry(time_t time) { return std::clamp<time_t>(time, 0, kLatestCookieDate); }

std::vector<TargetCookie> parseSetCookies(const std::vector<std::string>& values, time_t now) {
  std::vector<TargetCookie> cookies;
  for (const auto& header : values) {
    std::string_view rest = header;
    auto semicolon = rest.find(';');
    auto pair = trimmedBlanks(rest.substr(0, semicolon));
    auto equals = pair.find('=');
    // A value with no "=" or a blank name is skipped; an empty cookie value is kept.
    if (equals == std::string_view::npos || trimmedBlanks(pair.substr(0, equals)).empty()) continue;
    TargetCookie cookie{std::string(trimmedBlanks(pair.substr(0, equals))), std::string(trimmedBlanks(pair.substr(equals + 1)))};
    std::optional<time_t> maxAge;
    // Each pass peels off one attribute; the loop ends when the last segment has no ';' after it.
    while (semicolon != std::string_view::npos) {
      rest.remove_prefix(semicolon + 1);
      semicolon = rest.find(';');
      auto attribute = trimmedBlanks(rest.substr(0, semicolon));
      auto attributeEquals = attribute.find('=');
      auto name = trimmedBlanks(attribute.substr(0, attributeEquals));
      // An attribute without "=" gets an empty value.
      auto value = attributeEquals == std::string_view::npos ? std::string_view() : trimmedBlanks(attribute.substr(attributeEquals + 1));
      if (named(name, "HttpOnly")) {
        cookie.httpOnly = true;
      } else if (named(name, "Expires")) {
        std::string date(value);
        // curl_getdate answers -1 for an unreadable date, which leaves expires unchanged. A later
        // readable Expires replaces an earlier one.
        if (time_t parsed = curl_getdate(date.c_str(), nullptr); parsed != -1) cookie.expires = boundedExpiry(parsed);
      } else if (named(name, "Max-Age")) {
        if (auto seconds = maxAgeSeconds(value)) maxAge = expiryAfter(now, *seconds);
      }
    }
    // Max-Age is applied after the loop, so it wins whatever the attribute order.
    if (maxAge) cookie.expires = maxAge;
    cookies.push_back(std::move(cookie));
  }
  return cookies;
}

std::string cookieDate(time_t time) {
  // The HTTP date with the zone written as "UTC".
  auto text = httpDate(boundedExpiry(time));
  // Replaces the last three characters of httpDate's output, its zone.
  return text.substr(0, text.size() - 3) + "UTC";
}

std::string localCookieLine(const TargetCookie& cookie) {
  // Every cookie gets Path=/, whatever path the target set, and no Domain, so it applies across
  // the local origin.
  std::string line = cookie.name + "=" + cookie.value + "; Path=/";
  if (cookie.httpOnly) line += "; HttpOnly";
  if (cookie.expires) line += "; Expires=" + cookieDate(*cookie.expires);
  return line;
}

}  // namespace atelier
