/*
 * Helpers behind HttpRequest: a case-insensitive order that lets HeaderTable look names up by
 * string_view, the request's log summary, the test for whether a request carries a body, and
 * splitting of decoded paths.
 */
#include "http/http_request.h"

#include "http/url.h"

#include <strings.h>

#include <algorithm>

namespace atelier {

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  auto size = std::min(a.size(), b.size());
  int order = ::strncasecmp(a.data(), b.data(), size);
  // Compares the shared prefix ignoring case, then the shorter name sorts first, so "HOST" and
  // "host" are equivalent keys and "Host" sorts before "Host-X".
  return order != 0 ? order < 0 : a.size() < b.size();
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  auto found = headers.find(name);
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

std::string HttpRequest::summary() const { return method + " " + loggable(target); }

std::string loggable(std::string_view text) {
  constexpr size_t kShown = 300;
  if (text.size() <= kShown) return std::string(text);
  return std::string(text.substr(0, kShown)) + "… (" + std::to_string(text.size()) + " bytes)";
}

bool HttpRequest::isBodyCarrying(const HeaderTable& headers) {
  if (headers.contains("Content-Type") || headers.contains("Content-Length")) return true;
  auto encoding = headers.find("Transfer-Encoding");
  return encoding != headers.end() && ::strcasecmp(encoding->second.c_str(), "chunked") == 0;
}

std::optional<std::string> decodeURLPath(std::string_view encoded) { return percentDecode(encoded); }

std::string_view firstPathComponent(std::string_view path) {
  if (!path.starts_with("/")) return {};
  auto start = path.find_first_not_of('/');
  if (start == std::string_view::npos) return {};
  // With no later slash, find gives npos and substr runs to the end: "/_data" gives "_data"; "///"
  // gives empty at the check above.
  return path.substr(start, path.find('/', start) - start);
}

}  // namespace atelier
