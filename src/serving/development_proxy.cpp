/*
 * Puts a web team's development server behind the loopback server, so that its pages run under the
 * app's origin. forwardToDevelopmentServer installs a tunnel that takes every request whose first
 * path component is not one of the app's own routes. For each one it first refuses requests that
 * look like they come from another site. It then builds a new request head with forwardedHead,
 * which sets the development server's Host and rewrites Origin and Referer from our address to the
 * development server's.
 */
#include "serving/development_proxy.h"

#include "core/logging.h"
#include "http/proxy_address.h"
#include "http/request_origin.h"
#include "http/url.h"

#include <strings.h>

#include <array>

namespace atelier {
namespace {

constexpr const char* kSource = "Webview Communication/DevelopmentProxy";

// Only the first path component counts, so "/_data/x" is ours and goes to the app's own route,
// while "/_database" is forwarded.
bool isOwnRoute(std::string_view path) {
  auto prefix = firstPathComponent(path);
  for (std::string_view own : {ProxyAddress::kWebappPrefix, ProxyAddress::kFilePrefix, ProxyAddress::kDataPrefix,
                               ProxyAddress::kAjaxPrefix}) {
    if (prefix == own) return true;
  }
  return false;
}

bool isUpgrade(const HttpRequest& request) { return request.header("Upgrade").has_value(); }

// Header names compare without regard to case, so "origin" and "ORIGIN" are both dropped. Checking
// the length first makes strncasecmp compare the whole of both names.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Fields that describe this hop, not the request: replaced by our own.
bool isHopField(std::string_view name) {
  for (std::string_view hop : {"Host", "Connection", "Keep-Alive", "Proxy-Connection", "Origin", "Referer"}) {
    if (sameName(name, hop)) return true;
  }
  return false;
}

// Our page's address as the development server's: the origin part swapped.
std::string asDevelopmentAddress(const std::string& address, const DevelopmentServer& development, uint16_t ourPort) {
  auto port = ":" + std::to_string(ourPort);
  for (std::string_view host : {"localhost", "127.0.0.1", "[::1]"}) {
    auto ours = "http://" + std::string(host) + port;
    if (address == ours || address.starts_with(ours + "/") || address.starts_with(ours + "?")) {
      return development.origin() + address.substr(ours.size());
    }
  }
  return address;
}

}  // namespace

std::expected<DevelopmentServer, std::string> DevelopmentServer::parse(std::string_view text) {
  auto url = URL::parse(text);
  if (!url) return std::unexpected("not an address: " + std::string(text));
  if (url->scheme != "http") return std::unexpected("only http:// development servers can be served under the app's origin");
  if (url->port == 0) return std::unexpected("no port: " + std::string(text));
  DevelopmentServer server;
  server.host = url->host;
  server.port = url->port.value_or(80);
  server.startPath = url->path + (url->query ? "?" + *url->query : "");
  return server;
}

// Port 80 is left out, as Host would be written for a default http port.
std::string DevelopmentServer::authority() const { return port == 80 ? host : host + ":" + std::to_string(port); }

std::string DevelopmentServer::origin() const { return "http://" + authority(); }

std::string forwardedHead(const HttpRequest& request, const DevelopmentServer& development, uint16_t ourPort) {
  std::string head = request.method + " " + request.target + " HTTP/1.1\r\n";
  head += "Host: " + development.authority() + "\r\n";
  // The hop fields, Origin and Referer among them, are skipped here and written again below. This
  // means each appears at most once.
  for (const auto& [name, value] : request.headers) {
    if (!isHopField(name)) head += name + ": " + value + "\r\n";
  }
  for (const char* name : {"Origin", "Referer"}) {
    if (auto value = request.header(name)) head += std::string(name) + ": " + asDevelopmentAddress(*value, development, ourPort) + "\r\n";
  }
  // One request per connection: the client's next one may be for our own routes.
  head += isUpgrade(request) ? "Connection: Upgrade\r\n" : "Connection: close\r\n";
  return head + "\r\n";
}

void forwardToDevelopmentServer(HttpServer& server, const DevelopmentServer& development) {
  // The tunnel connects by address; a bracketed IPv6 host is a literal.
  auto host = development.host;
  // For example, "[::1]" becomes "::1". The brackets stay in authority() for the Host field.
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  // Requests are forwarded only when this predicate holds, so the app's own routes stay with their
  // handlers.
  server.addTunnel([](const HttpRequest& request) { return !isOwnRoute(request.path); },
                   [&server, development, host](const HttpRequest& request) -> std::expected<TunnelTarget, HttpResponse> {
                     // Its Origin is about to become the development server's own: only our page's pass.
                     if (auto evidence = foreignPageEvidence(request, server.port())) {
                       logWarning(kSource, "forward",
                                  "Refused a request from another site (" + loggable(*evidence) + "): " + request.summary());
                       return std::unexpected(HttpResponse::text("Forbidden", 403));
                     }
                     return TunnelTarget{host, development.port, forwardedHead(request, development, server.port())};
                   });
}

}  // namespace atelier
