#pragma once

#include "http/http_error.h"
#include "http/http_exchange.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace atelier {

// Native HTTP requests on libcurl's multi interface, on a thread of their own.
// Every request shares one cookie engine, kept in a cookie jar in the
// application's data folder; the jar is read once, when the client is made,
// before anything can use the engine. A request's own Cookie fields go out
// merged with the engine's cookies in one field (the engine's value wins for
// a name both have) and only to the request's own origin. Redirects are
// followed as a browser follows them (at most 20). Results arrive on the
// main queue (or, when the request asks, on the client's thread). Extra CA
// certificates come from $ATELIER_CA_BUNDLE (a PEM file, read at the first
// request), as curl's CURL_CA_BUNDLE does.
// Connections, TLS sessions and the loaded certificate store outlive a
// request: the next request to the same host reuses an idle connection or
// resumes the session on a new one.
// Public calls run on any thread; they are carried out in the order made.
class HttpClient {
 public:
  using Completion = std::function<void(HttpResult<HttpClientResponse>)>;
  // Bytes moved so far and the expected total (0 when unknown); at most one
  // step every 100 ms, and always the last one.
  using Progress = std::function<void(int64_t done, int64_t total)>;

  explicit HttpClient(std::optional<std::filesystem::path> cookieJar);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Returns an id for cancel(). A cancelled request completes with HttpError::Kind::cancelled.
  // Progress reports the response body received; uploadProgress the request
  // body sent.
  uint64_t perform(HttpClientRequest request, Completion completion, Progress progress = {},
                   Progress uploadProgress = {});
  // Stops the request at once. `done` learns on the main queue whether there
  // was a request to stop, before the request's own completion.
  void cancel(uint64_t id, std::function<void(bool cancelled)> done = {});
  // Drops the cookies the shared engine would send to this host (all of
  // them, or those of one name). When none matches, nothing changes.
  void removeCookies(const std::string& host, std::optional<std::string> name = std::nullopt);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace atelier
