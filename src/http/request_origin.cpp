#include "http/request_origin.h"

#include <strings.h>

#include <array>
#include <string_view>

namespace atelier {
namespace {

// Web-application developers serve the editor from here; the responses
// already allow it with credentials.
constexpr std::string_view kDevelopmentOrigin = "http://localhost:8080";

bool isOwnOrigin(std::string_view origin, uint16_t port) {
  if (origin == kDevelopmentOrigin) return true;
  constexpr std::string_view kScheme = "http://";
  if (!origin.starts_with(kScheme)) return false;
  origin.remove_prefix(kScheme.size());
  auto colon = origin.rfind(':');
  if (colon == std::string_view::npos || origin.substr(colon + 1) != std::to_string(port)) return false;
  auto host = origin.substr(0, colon);
  constexpr std::array<std::string_view, 3> kHosts = {"localhost", "127.0.0.1", "[::1]"};
  for (auto name : kHosts) {
    if (host == name) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> crossSiteEvidence(const HttpRequest& request, uint16_t port) {
  if (auto origin = request.header("Origin"); origin && !isOwnOrigin(*origin, port)) return "Origin " + *origin;
  if (auto site = request.header("Sec-Fetch-Site"); site && ::strcasecmp(site->c_str(), "cross-site") == 0) {
    return "Sec-Fetch-Site " + *site;
  }
  return std::nullopt;
}

}  // namespace atelier
