#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace atelier {

struct HttpClientRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Seconds without a byte either way (or to connect) before the request
  // fails; the request as a whole has no deadline.
  long idleTimeoutSeconds = 60;
};

struct HttpClientResponse {
  long statusCode = 0;
  std::string url;  // after redirects
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response, in order
  std::string body;  // content-decoded
  std::string mimeType;  // Content-Type without parameters
};

}  // namespace atelier
