#pragma once

#include "http/upload_source.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace atelier {

// Case-insensitive comparison for header names.
struct HeaderNameLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};
using HeaderTable = std::map<std::string, std::string, HeaderNameLess>;

// One request as the server read it. A plain value: not synchronized, used
// by one thread at a time.
struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query, percent-encoded
  std::string path;    // percent-decoded
  std::string query;   // after "?", still encoded
  HeaderTable headers; // repeated fields are joined with ", "
  // The body, for requests that carry one (Content-Type, Content-Length or
  // chunked Transfer-Encoding); absent otherwise. A large body (or one that
  // arrives while many are held in memory) comes as bodyFile instead.
  std::optional<std::string> body;
  std::shared_ptr<UploadSource> bodyFile;
  // Keeps `body`'s share of the memory all bodies may take until the request goes.
  std::shared_ptr<void> bodyShare;

  std::optional<std::string> header(std::string_view name) const;
  // "METHOD target" for a log line, a long target cut short.
  std::string summary() const;
  static bool isBodyCarrying(const HeaderTable& headers);
};

// At most a few hundred bytes of text from a request, for a log line:
// longer text is cut and its length given ("… (N bytes)").
std::string loggable(std::string_view text);

// Percent-decodes a URL path. Fails (nothing) on a malformed escape or NUL.
std::optional<std::string> decodeURLPath(std::string_view encoded);
// The first non-empty segment of an absolute path: "/_data/a" gives "_data";
// empty when there is none.
std::string_view firstPathComponent(std::string_view path);

}  // namespace atelier
