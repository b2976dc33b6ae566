#pragma once

#include "http/http_request.h"

#include <cstdint>
#include <optional>
#include <string>

namespace atelier {

// Why a request looks like another site's page calling us: an Origin that is
// neither our own (localhost, 127.0.0.1 or [::1] on our port) nor the
// development origin http://localhost:8080, or Sec-Fetch-Site "cross-site".
// Nothing for requests without these headers: native clients and tools.
std::optional<std::string> crossSiteEvidence(const HttpRequest& request, uint16_t port);

}  // namespace atelier
