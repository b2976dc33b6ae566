#include "http/http_server.h"

#include "core/logging.h"
#include "http/http_listener.h"
#include "http/http_server_state.h"
#include "http/http_session.h"
#include "http/open_file_limit.h"
#include "http/static_directory.h"

#include <csignal>

namespace atelier {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

HttpServer::Impl::Impl(HttpServerOptions serverOptions)
    : options(serverOptions),
      bodies{BodyMemoryBudget::create(options.bodyMemoryBudget), options.bodyMemoryLimit, options.spoolDirectory} {
  // std::max makes at least one context even when options.threads is 0.
  for (unsigned i = 0; i < std::max(1u, options.threads); ++i) {
    // One context per thread: no scheduler lock shared between threads.
    contexts.push_back(std::make_unique<asio::io_context>(1));
  }
  listener = std::make_unique<HttpListener>(*this);
}

HttpServer::Impl::~Impl() = default;

HttpServer::HttpServer(HttpServerOptions options) : impl_(std::make_shared<Impl>(options)) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::addHandler(Match match, Process process, Admit admit) {
  impl_->routes.push_back({std::move(match), std::move(process), std::move(admit)});
}

void HttpServer::addTunnel(Match match, Tunnel tunnel) {
  ServerRoute route;
  route.match = std::move(match);
  route.tunnel = std::move(tunnel);
  impl_->routes.push_back(std::move(route));
}

void HttpServer::addDirectoryHandler(std::string basePath, std::filesystem::path directory, unsigned cacheAge) {
  auto served = std::make_shared<StaticDirectory>(std::move(directory), cacheAge);
  ServerRoute route;
  // Matches a GET whose decoded path begins with basePath; under "/static", "/static/a.css" hands
  // StaticDirectory "/a.css".
  route.match = [basePath](const HttpRequest& request) {
    return request.method == "GET" && request.path.starts_with(basePath);
  };
  route.respond = [basePath, served](const HttpRequest& request) {
    return served->respond(request.path.substr(basePath.size()));
  };
  impl_->routes.push_back(std::move(route));
}

HttpResult<uint16_t> HttpServer::start(uint16_t port) {
  // sendfile to a peer that went away raises SIGPIPE; the error code is enough.
  ::signal(SIGPIPE, SIG_IGN);
  if (auto raised = raiseOpenFileLimit(); !raised) {
    logWarning(kHttpServerSource, "start()", "Could not raise the open-file limit: " + raised.error().detail);
  }
  auto& impl = *impl_;
  auto bound = impl.listener->listen({asio::ip::address_v4::loopback(), port});
  // On failure no thread has started, so a later stop() only clears the listener.
  if (!bound) return bound;
  // Same port on ::1, so "localhost" connects at once whichever address is tried first.
  if (auto v6 = impl.listener->listen({asio::ip::address_v6::loopback(), *bound}); !v6) {
    logDebug(kHttpServerSource, "start()", "No IPv6 loopback listener: " + v6.error().detail);
  }
  impl.port = *bound;
  impl.stopped = false;
  for (auto& context : impl.contexts) {
    // restart() is needed for contexts that a previous stop() let run out.
    context->restart();
    impl.work.emplace_back(context->get_executor());
  }
  // HttpListener requires run() before the threads start.
  impl.listener->run();
  for (auto& context : impl.contexts) {
    impl.threads.emplace_back([&context = *context] { context.run(); });
  }
  return *bound;
}

void HttpServer::stop() {
  auto& impl = *impl_;
  if (impl.threads.empty()) {
    impl.listener->clear();
    return;
  }
  // Set first so accept handlers and backoff timers that still fire return instead of accepting
  // again.
  impl.stopped = true;
  impl.listener->close();
  std::vector<std::shared_ptr<HttpSession>> open;
  {
    std::lock_guard lock(impl.sessionsMutex);
    for (auto* session : impl.sessions) {
      if (auto held = session->weak_from_this().lock()) open.push_back(std::move(held));
    }
  }
  for (auto& session : open) session->close();
  open.clear();  // outside the lock: a session removes itself when it ends
  // Let every cancelled operation finish so no session outlives the server's threads.
  impl.work.clear();
  // The threads end only once the guards are gone and every closed session's operations have
  // completed.
  for (auto& thread : impl.threads) thread.join();
  impl.threads.clear();
  impl.listener->clear();
}

uint16_t HttpServer::port() const { return impl_->port; }

}  // namespace atelier
