#pragma once

#include "http/http_request.h"
#include "http/http_server.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace atelier {

// A web team's development server, from "--dev=http://host:port/path".
struct DevelopmentServer {
  std::string host;  // as named; an IPv6 address in brackets
  uint16_t port = 80;
  std::string startPath = "/";  // the page to load, with its query

  // Plain http only: the loopback server speaks no TLS to it.
  static std::expected<DevelopmentServer, std::string> parse(std::string_view url);
  // "host:port" as its Host field expects it.
  std::string authority() const;
  // "http://host:port"
  std::string origin() const;
};

// Forwards every request of the loopback server but the app's own routes
// ("_webapp", "_file", "_data", "__tzr_proxy") to the development server,
// WebSocket upgrades included, so the page it serves runs under our origin.
// Requests that look like another site's are refused as for the app's
// private routes. Call before the server starts.
void forwardToDevelopmentServer(HttpServer& server, const DevelopmentServer& development);

// The request's head as the development server gets it: same method and
// target, its own Host, our Origin and Referer as its own, and the
// connection closed after the answer unless it is an upgrade. Any thread.
std::string forwardedHead(const HttpRequest& request, const DevelopmentServer& development, uint16_t ourPort);

}  // namespace atelier
