#pragma once

#include "core/user_defaults.h"
#include "http/http_server.h"
#include "http/response_handler.h"
#include "serving/website_data_cleaner.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace atelier {

// The loopback server the editor is loaded from: "_webapp" serves the web
// application's folder, "_file" local files, and every other registered
// prefix goes to its route handler, on the main thread unless the route was
// registered for the server's threads. "_file", "_data" and
// the ajax proxy refuse requests of other pages (other localhost ports
// included); only the proxy takes large bodies and may take as long as its
// transfer keeps moving.
class RequestProxy {
 public:
  using RouteHandler = std::function<void(std::shared_ptr<HttpRequest> request, std::string remainingPath,
                                          HeaderTable headers, std::shared_ptr<ResponseHandler> responseHandler)>;

  // Starts the server at once. The port is remembered in "settings" (none:
  // a free port each time); the cleaner hears of the start and of a changed
  // port, so it must be there before the server starts. Main thread.
  RequestProxy(UserDefaults* settings, std::shared_ptr<WebsiteDataCleaner> cleaner, HttpServerOptions options = {});
  ~RequestProxy();

  // Where a route handler is called. A handler that touches no main-thread
  // state may run on the server's thread that read the request, which saves
  // two thread hops per request; it must not block.
  enum class RouteThread { main, server };

  // Any thread; a later registration for the same prefix replaces the earlier one.
  void registerRoute(const std::string& prefix, RouteHandler handler, RouteThread thread = RouteThread::main);
  uint16_t port() const { return port_; }
  // Starts on the remembered port ("TzProxyPort"), else on a free one.
  void createWebserver();

 private:
  void setup();
  void startServer(bool retryOnFailure);
  bool matches(const HttpRequest& request) const;
  Admission admit(const HttpRequest& request) const;
  void process(std::shared_ptr<HttpRequest> request, HttpServer::Completion completion) const;
  static void fileRoute(std::shared_ptr<HttpRequest> request, std::string remainingPath, HeaderTable headers,
                        std::shared_ptr<ResponseHandler> responseHandler);

  HttpServerOptions options_;
  UserDefaults* settings_;
  std::shared_ptr<WebsiteDataCleaner> cleaner_;
  mutable std::shared_mutex callbacksMutex_;
  struct Route {
    RouteHandler handler;
    RouteThread thread = RouteThread::main;
  };
  std::map<std::string, Route, std::less<>> callbacks_;
  std::unique_ptr<HttpServer> webserver_;
  std::filesystem::path webappDirectory_;
  uint16_t port_ = 0;
};

}  // namespace atelier
