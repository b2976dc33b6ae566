#pragma once

#include "http/http_request.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace atelier {

// True when a Host header names this server: localhost, 127.0.0.1 or [::1]
// with our port. Any thread.
bool isLoopbackHost(std::string_view host, uint16_t port);

// Why a request looks like another page's doing rather than our own page's
// or the user's: an Origin other than our own (http, localhost, 127.0.0.1 or
// [::1], our port); a Sec-Fetch-Site other than "same-origin" or "none"
// ("same-site" is a page on another localhost port); or, from a browser
// without fetch metadata, a Referer of another origin. Nothing for requests
// without these headers: native clients and tools. Any thread.
std::optional<std::string> foreignPageEvidence(const HttpRequest& request, uint16_t port);

}  // namespace atelier
