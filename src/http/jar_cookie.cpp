/*
 * Reads libcurl's Netscape cookie-file lines into cookies and decides from domain, secure flag,
 * expiry and path whether a cookie goes with a request. mergedCookieValue joins Cookie header
 * values into one, keeping the first cookie of each name and leaving out the names already taken.
 */
#include "http/jar_cookie.h"

#include "core/text_helpers.h"

#include <strings.h>

#include <charconv>

namespace atelier {
namespace {

bool sameText(std::string_view a, std::string_view b) {
  // The length check comes first so that strncasecmp compares exactly the whole of both.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The host names libcurl treats as secure without https.
bool secureContext(const URL& url) {
  return url.scheme == "https" || url.host == "localhost" || url.host == "127.0.0.1" || url.host == "[::1]" ||
         url.host == "::1";
}

}  // namespace

std::optional<JarCookie> JarCookie::parse(std::string_view line) {
  constexpr std::string_view httpOnlyMark = "#HttpOnly_";
  // A line with the HttpOnly mark is parsed like any other; the mark itself is not recorded.
  if (line.starts_with(httpOnlyMark)) line.remove_prefix(httpOnlyMark.size());
  std::vector<std::string_view> fields;
  // Splits on every tab: "a\tb" gives two fields, and a trailing tab gives an empty last field.
  for (size_t start = 0;;) {
    auto tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  // Six fields mean a cookie without a value and seven one with a value; a line starting with '#'
  // after the mark is removed is a comment.
  if (fields.size() < 6 || fields.size() > 7 || fields[0].starts_with('#')) return std::nullopt;
  JarCookie cookie;
  cookie.domain = std::string(fields[0]);
  while (cookie.domain.starts_with('.')) cookie.domain.erase(0, 1);
  cookie.includeSubdomains = fields[1] == "TRUE";
  cookie.path = std::string(fields[2]);
  cookie.secure = fields[3] == "TRUE";
  auto expiry = fields[4];
  // The whole expiry field must be a number; "12x" or an empty field rejects the line.
  if (std::from_chars(expiry.data(), expiry.data() + expiry.size(), cookie.expires).ptr != expiry.data() + expiry.size()) {
    return std::nullopt;
  }
  cookie.name = std::string(fields[5]);
  if (fields.size() == 7) cookie.value = std::string(fields[6]);
  return cookie;
}

bool JarCookie::belongsTo(std::string_view host) const {
  if (sameText(host, domain)) return true;
  // With domain "example.org", the host "a.example.org" matches through the '.' before the suffix,
  // while "badexample.org" fails that check.
  return includeSubdomains && host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
         sameText(host.substr(host.size() - domain.size()), domain);
}

bool JarCookie::sentTo(const URL& url, time_t now) const {
  if (!belongsTo(url.host)) return false;
  if (secure && !secureContext(url)) return false;
  // 0 never expires; any other expiry is past at or before now.
  if (expires != 0 && expires <= now) return false;
  // Path match: the same path, or a prefix ending at a "/".
  const std::string& requested = url.path;
  if (!requested.starts_with(path)) return false;
  // Path "/a" matches "/a" and "/a/b" but not "/ab"; path "/a/" matches "/a/b".
  return requested.size() == path.size() || path.ends_with('/') || requested[path.size()] == '/';
}

std::string mergedCookieValue(const std::vector<std::string>& values, const std::set<std::string>& taken) {
  // Seeded with taken, so those names never appear and each later repeat of a name is skipped.
  std::set<std::string> seen = taken;
  std::string merged;
  for (std::string_view value : values) {
    while (!value.empty()) {
      auto semicolon = value.find(';');
      auto item = trimmedBlanks(value.substr(0, semicolon));
      value = semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon + 1);
      if (item.empty()) continue;
      // An item without '=' uses the whole trimmed item as its name.
      auto name = std::string(trimmedBlanks(item.substr(0, item.find('='))));
      if (!seen.insert(name).second) continue;
      if (!merged.empty()) merged += "; ";
      merged += item;
    }
  }
  return merged;
}

}  // namespace atelier
