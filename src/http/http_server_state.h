#pragma once

#include "http/http_server.h"
#include "http/spooled_body.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

// What the server shares with its listener and its connections. Internal to
// the server's own files.

namespace atelier {

class HttpListener;
class HttpSession;

inline constexpr const char* kHttpServerSource = "Webview Communication/HttpServer";

using ServerClock = std::chrono::steady_clock;

// Now on the server's clock, never 0 (0 marks a connection with no phase running).
inline int64_t serverTicksNow() { return std::max<int64_t>(1, ServerClock::now().time_since_epoch().count()); }

inline std::chrono::milliseconds serverSeconds(double value) {
  return std::chrono::milliseconds(static_cast<int64_t>(value * 1000));
}

// One entry of the handler table: a routed handler, a tunnel, or a folder's files.
struct ServerRoute {
  HttpServer::Match match;
  HttpServer::Process process;
  HttpServer::Admit admit;
  HttpServer::Tunnel tunnel;
  // Answers at once, on the connection's thread (files of a directory).
  std::function<HttpResponse(const HttpRequest&)> respond;
};

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  explicit Impl(HttpServerOptions serverOptions);
  ~Impl();

  HttpServerOptions options;
  SpooledBody::Settings bodies;
  std::vector<ServerRoute> routes;  // tried last-added first
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  std::unique_ptr<HttpListener> listener;
  std::atomic<uint16_t> port{0};
  std::atomic<bool> stopped{false};
  std::atomic<unsigned> nextContext{0};

  // Every live connection; each adds and removes itself.
  std::mutex sessionsMutex;
  std::unordered_set<HttpSession*> sessions;
  size_t closing = 0;  // closed to make room, not yet gone

  // Connections that are not on their way out. Any thread.
  size_t connectionCount() {
    std::lock_guard lock(sessionsMutex);
    return sessions.size() - closing;
  }
  double minimumRate() const { return std::max(options.minimumRate, 1.0); }
  boost::asio::io_context& pickContext() { return *contexts[nextContext++ % contexts.size()]; }
};

}  // namespace atelier
