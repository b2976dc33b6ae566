#include "http/request_origin.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace atelier {
namespace {

// The names this machine answers to on the loopback interface, as a Host
// header or an origin writes them.
bool isLoopbackName(std::string_view host) {
  constexpr std::array<std::string_view, 3> kHosts = {"localhost", "127.0.0.1", "[::1]"};
  return std::find(kHosts.begin(), kHosts.end(), host) != kHosts.end();
}

// Only the origin the server itself gives the page: any other port of
// localhost is another program's page.
bool isOwnOrigin(std::string_view origin, uint16_t port) {
  constexpr std::string_view kScheme = "http://";
  if (!origin.starts_with(kScheme)) return false;
  origin.remove_prefix(kScheme.size());
  auto colon = origin.rfind(':');
  if (colon == std::string_view::npos || origin.substr(colon + 1) != std::to_string(port)) return false;
  return isLoopbackName(origin.substr(0, colon));
}

// "http://host:port" of an absolute URL; the whole text when it has no path.
std::string_view originOf(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return url;
  auto end = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, end);
}

bool sameText(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

}  // namespace

bool isLoopbackHost(std::string_view host, uint16_t port) {
  auto colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  uint16_t given = 0;
  auto digits = host.substr(colon + 1);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), given);
  if (error != std::errc() || end != digits.data() + digits.size() || given != port) return false;
  return isLoopbackName(host.substr(0, colon));
}

std::optional<std::string> foreignPageEvidence(const HttpRequest& request, uint16_t port) {
  if (auto origin = request.header("Origin"); origin && !isOwnOrigin(*origin, port)) return "Origin " + *origin;
  if (auto site = request.header("Sec-Fetch-Site")) {
    // The browser says where the request comes from; "none" is the user's own doing.
    if (sameText(*site, "same-origin") || sameText(*site, "none")) return std::nullopt;
    return "Sec-Fetch-Site " + *site;
  }
  if (auto referer = request.header("Referer"); referer && !isOwnOrigin(originOf(*referer), port)) {
    return "Referer " + *referer;
  }
  return std::nullopt;
}

}  // namespace atelier
