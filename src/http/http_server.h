#pragma once

#include "http/http_error.h"
#include "http/http_request.h"
#include "http/http_response.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace atelier {

struct HttpServerOptions {
  unsigned threads = 2;
  size_t headerLimit = 16 * 1024;
  uint64_t bodyLimit = uint64_t{1} << 30;  // no route takes a larger body
  uint64_t smallBodyLimit = 1 << 20;       // what a handler takes unless it admits more
  double idleTimeout = 60;                 // seconds to wait for a next request, or for a client to take an answer
  double handlerTimeout = 300;             // seconds a timed handler may take before a 504
  // A request, header and body, must arrive within requestGrace seconds of
  // its first byte plus one second for every minimumRate bytes of it; a
  // slower one is cut off.
  double requestGrace = 10;
  double minimumRate = 64 * 1024;
  // Beyond it, a new connection closes the one that has been slowest to send
  // its request (a connection waiting for its next request has sent nothing).
  size_t maxConnections = 256;
  double acceptBackoff = 0.05;             // seconds to wait when accept() runs out of descriptors
  // Bodies larger than bodyMemoryLimit, and those that would take the memory
  // all bodies held at once may use beyond bodyMemoryBudget, are kept in
  // unnamed files in spoolDirectory (empty: the private temporary folder).
  uint64_t bodyMemoryLimit = 1 << 20;
  uint64_t bodyMemoryBudget = 64 << 20;
  std::filesystem::path spoolDirectory;
};

// What a handler takes of a request, decided from its header alone, before
// any body byte is read.
struct Admission {
  std::optional<HttpResponse> refusal;  // answered at once; the body is never read
  std::optional<uint64_t> bodyLimit;    // nothing: the server's smallBodyLimit
  bool timed = true;                    // false: no handler deadline (the handler bounds itself)
};

// Where a connection handed to a tunnel goes: "head" is sent first, then
// whatever the client sends after its request's header; the far side's
// bytes come back as they are.
struct TunnelTarget {
  std::string host;
  uint16_t port = 0;
  std::string head;
};

// The loopback HTTP/1.1 server: keep-alive, one request at a time per
// connection (pipelined requests wait their turn), listening on 127.0.0.1
// and ::1 only. Requests whose Host is not a loopback name with our port get
// 403. The header is checked and routed before the body is read; a large
// body reaches the handler as a file (HttpRequest::bodyFile). Handlers run
// on the server's threads and complete from any thread; one that throws is
// answered with 500.
class HttpServer {
 public:
  using Completion = std::function<void(std::optional<HttpResponse>)>;
  using Match = std::function<bool(const HttpRequest&)>;
  using Process = std::function<void(std::shared_ptr<HttpRequest>, Completion)>;
  using Admit = std::function<Admission(const HttpRequest&)>;
  // A target for the connection, or the answer that refuses it.
  using Tunnel = std::function<std::expected<TunnelTarget, HttpResponse>(const HttpRequest&)>;

  explicit HttpServer(HttpServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Handlers are tried last added first; add them before start(). Match and
  // admit see the request without its body; without admit, the defaults.
  void addHandler(Match match, Process process, Admit admit = {});
  // Requests it matches (seen without their body) are not answered here:
  // their connection is joined to the target the tunnel names until either
  // side closes (a WebSocket upgrade, say), or 502 when it cannot be
  // reached. Tried in turn with the handlers; tunnel runs on the server's threads.
  void addTunnel(Match match, Tunnel tunnel);
  // Serves files below the directory under "basePath" (ending in "/"), for GET.
  void addDirectoryHandler(std::string basePath, std::filesystem::path directory, unsigned cacheAge);

  // Port 0 lets the system choose. Returns the bound port or why not.
  // Raises the process's open-file limit first.
  HttpResult<uint16_t> start(uint16_t port);
  void stop();
  uint16_t port() const;

  struct Impl;  // shared with the connections, which may outlive a call

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace atelier
