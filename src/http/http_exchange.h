#pragma once

#include "http/upload_source.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace atelier {

// A multipart/form-data body: text fields in order, then one file part
// streamed from disk.
struct MultipartForm {
  std::vector<std::pair<std::string, std::string>> fields;
  std::string fileField = "file";
  std::string fileName;
  std::string mimeType;
  std::shared_ptr<UploadSource> file;
};

struct HttpClientRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Seconds without a byte either way (or to connect) before the request
  // fails; the request as a whole has no deadline.
  long idleTimeoutSeconds = 60;
  // Instead of `body`: a file sent as it is (its size as Content-Length), or
  // a multipart form. A redirect that turns the request into a GET drops them.
  std::shared_ptr<UploadSource> upload;
  std::optional<MultipartForm> form;
  // Takes the body of a 2xx answer piece by piece on the client's thread
  // instead of HttpClientResponse::body; false stops the transfer, which then
  // fails with HttpError::Kind::sinkFailed. Bodies of other answers stay in `body`.
  std::function<bool(std::string_view)> bodySink;
  // Sees an upload's bytes in order as they go out, on the client's thread;
  // offset 0 means it starts again (after a redirect).
  std::function<void(int64_t offset, std::string_view bytes)> uploadObserver;
  // The completion runs on the client's thread instead of the main queue,
  // for callers that touch no main-thread state. It must return at once:
  // every other transfer waits for it.
  bool completesOnClientThread = false;
};

struct HttpClientResponse {
  long statusCode = 0;
  std::string url;  // after redirects
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response, in order
  std::string body;  // content-decoded
  std::string mimeType;  // Content-Type without parameters
};

}  // namespace atelier
