#pragma once

#include "http/url.h"

#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace atelier {

// One cookie of the native cookie engine, as libcurl lists it (the Netscape
// cookie-file line: domain, subdomains flag, path, secure, expiry, name, value).
// A plain value; its calls are safe from any thread.
struct JarCookie {
  std::string domain;  // without a leading dot
  bool includeSubdomains = false;
  std::string path;
  bool secure = false;
  long long expires = 0;  // 0: a session cookie
  std::string name;
  std::string value;

  static std::optional<JarCookie> parse(std::string_view line);
  // Whether the engine sends it to this host (any path).
  bool belongsTo(std::string_view host) const;
  // Whether the engine sends it with a request for this URL at this time.
  bool sentTo(const URL& url, time_t now) const;
};

// The cookies of Cookie header values ("a=1; b=2") in one value, leaving
// out the names in `taken` and every repeat of a name (the first one stays).
std::string mergedCookieValue(const std::vector<std::string>& values, const std::set<std::string>& taken);

}  // namespace atelier
