#pragma once

#include "http/http_exchange.h"

#include <string>

namespace atelier {

bool isRedirectStatus(long status);
// Moves the request to `location` as a browser does: 301 and 302 turn a POST
// into a GET, 303 turns anything but GET and HEAD into a GET (without the
// body and the headers that describe it); 307 and 308 keep method and body.
// Credentials stay behind when the request leaves its origin; returns
// whether it did.
bool followRedirect(HttpClientRequest& request, long status, const std::string& location);

}  // namespace atelier
