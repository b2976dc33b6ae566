/*
 * Carries out one redirect hop on a client request. It may first turn the request into a GET
 * without a body, then compares the origins before and after to decide whether credentials stay,
 * then points the request at the new location.
 */
#include "http/redirect_rule.h"

#include "http/url.h"

#include <strings.h>

#include <algorithm>

namespace atelier {
namespace {

std::optional<std::string> originOf(const std::string& text) {
  auto url = URL::parse(text);
  if (!url) return std::nullopt;
  uint16_t port = url->port.value_or(url->scheme == "https" ? 443 : 80);
  return url->scheme + "://" + url->host + ":" + std::to_string(port);
}

void dropHeaders(std::vector<std::pair<std::string, std::string>>& headers, std::initializer_list<const char*> names) {
  std::erase_if(headers, [&](const auto& header) {
    return std::any_of(names.begin(), names.end(),
                       [&](const char* name) { return ::strcasecmp(header.first.c_str(), name) == 0; });
  });
}

}  // namespace

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool followRedirect(HttpClientRequest& request, long status, const std::string& location) {
  bool toGet = ((status == 301 || status == 302) && request.method == "POST") ||
               (status == 303 && request.method != "GET" && request.method != "HEAD");
  if (toGet) {
    request.method = "GET";
    request.body.reset();
    request.upload.reset();
    request.form.reset();
    dropHeaders(request.headers, {"Content-Type", "Content-Encoding", "Content-Language", "Content-Location"});
  }
  auto from = originOf(request.url);
  // A current URL that does not parse counts as leaving. So does a location that does not parse,
  // since nullopt differs from any origin.
  bool leaves = !from || from != originOf(location);
  if (leaves) dropHeaders(request.headers, {"Authorization", "Cookie"});
  request.url = location;
  return leaves;
}

}  // namespace atelier
