/*
 * Runs the loopback HTTP server and dispatches its requests. setup registers one generic handler,
 * whose matches, admit and process callbacks cover every prefix found in callbacks_. It then adds
 * the "_webapp" directory handler, the optional development tunnel and the "_file" route, and only
 * after that starts the server. That order lets everything be in place before the first request.
 * process looks up the route under a shared lock and wraps the completion in a ResponseHandler. It
 * runs the handler inline for server-thread routes and posts it to the main queue for the others.
 * Any exception from a handler is turned into a 500 answer.
 */
#include "serving/request_proxy.h"

#include "core/app_info.h"
#include "core/user_defaults.h"
#include "core/fatal.h"
#include "core/logging.h"
#include "core/main_queue.h"
#include "core/resources.h"
#include "core/thrown_text.h"
#include "http/file_access_policy.h"
#include "http/local_url.h"
#include "http/proxy_address.h"
#include "http/request_origin.h"
#include "serving/development_web_app.h"

#include <cstdio>

namespace atelier {
namespace {

constexpr const char* kSource = "Webview Communication/RequestProxy";
// Settings key under which the last successful port is kept between runs.
constexpr const char* kPortKey = "TzProxyPort";

std::filesystem::path webApplicationDirectory() {
  // The development folder wins over both the test resources and the bundled application.
  if (auto folder = DevelopmentWebApp::folder()) return *folder;
  if (TestingMode::isOn()) {
    auto index = Resources::urlForTestResource("index", "html", "testFiles/webapp");
    if (!index) fatalError("Only call from tests");
    return index->parent_path();
  }
  auto index = Resources::urlForResource("index", "html", "sync/webapp");
  if (!index) {
    logError(kSource, "setup()", "The web application's index.html is missing from the resources");
    // Falls back to the expected location, so the server still starts; requests under "_webapp"
    // then find nothing there.
    return Resources::directory() / "sync" / "webapp";
  }
  return index->parent_path();
}

}  // namespace

RequestProxy::RequestProxy(UserDefaults* settings, std::shared_ptr<WebsiteDataCleaner> cleaner,
                           HttpServerOptions options)
    : options_(options), settings_(settings), cleaner_(std::move(cleaner)) {
  logDebug(kSource, "init()", "test - about to setup...");
  std::printf("test - about to setup...\n");
  setup();
}

RequestProxy::~RequestProxy() = default;

void RequestProxy::setup() {
  webserver_ = std::make_unique<HttpServer>(options_);
  webserver_->addHandler([this](const HttpRequest& request) { return matches(request); },
                         [this](std::shared_ptr<HttpRequest> request, HttpServer::Completion completion) {
                           process(std::move(request), std::move(completion));
                         },
                         [this](const HttpRequest& request) { return admit(request); });
  logInfo(kSource, "setup()", "test - bundle main url: " + LocalURL::fromPath(Resources::directory()).url);
  webappDirectory_ = webApplicationDirectory();
  logInfo(kSource, "setup()", "test - base url: " + LocalURL::fromPath(webappDirectory_).url);
  // The webapp directory is looked up before the handler is added, so the handler serves the
  // chosen folder.
  webserver_->addDirectoryHandler(std::string("/") + ProxyAddress::kWebappPrefix + "/", webappDirectory_, 0);
  if (auto development = DevelopmentWebApp::server()) forwardToDevelopmentServer(*webserver_, *development);
  registerRoute(ProxyAddress::kFilePrefix, &RequestProxy::fileRoute);
  createWebserver();
  // The port is read back from the server after it starts, which covers the case where a free port
  // was chosen. It is then published for building proxy addresses.
  port_ = webserver_->port();
  ProxyAddress::setPort(port_);
}

void RequestProxy::registerRoute(const std::string& prefix, RouteHandler handler, RouteThread thread) {
  std::unique_lock lock(callbacksMutex_);
  // Assigning by subscript replaces any earlier route for the same prefix. The exclusive lock
  // keeps readers from seeing a half-updated map.
  callbacks_[prefix] = {std::move(handler), thread};
}

void RequestProxy::createWebserver() { startServer(/*retryOnFailure=*/true); }

void RequestProxy::startServer(bool retryOnFailure) {
  int64_t remembered = settings_ ? settings_->integerForKey(kPortKey).value_or(0) : 0;
  // A stored value outside the port range is treated as 0, which asks for a free port.
  if (remembered < 0 || remembered > 65535) remembered = 0;
  port_ = static_cast<uint16_t>(remembered);
  if (cleaner_) cleaner_->cleanWebviewCache();

  auto started = webserver_->start(port_);
  if (started) {
    port_ = *started;
    if (settings_) settings_->setInteger(kPortKey, port_);
    return;
  }
  logError(kSource, "createWebserver()", "Could not start local webserver! " + started.error().detail);
  // Clearing the stored port makes the retry, which reads it again, ask for a free port.
  if (settings_) settings_->setInteger(kPortKey, 0);
  // The page's origin is about to change: its old data would be stranded.
  if (cleaner_) cleaner_->removeAllWebsiteData();
  // At most one retry, and only when a specific port was tried. If the remembered 8123 is taken,
  // the second attempt starts on 0 and does not retry again.
  if (retryOnFailure && remembered != 0) startServer(/*retryOnFailure=*/false);
}

bool RequestProxy::matches(const HttpRequest& request) const {
  auto prefix = firstPathComponent(request.path);
  // A request with an empty first component never matches a route.
  if (prefix.empty()) return false;
  std::shared_lock lock(callbacksMutex_);
  return callbacks_.contains(prefix);
}

Admission RequestProxy::admit(const HttpRequest& request) const {
  auto prefix = firstPathComponent(request.path);
  bool proxied = prefix == ProxyAddress::kAjaxPrefix;
  Admission admission;
  if (proxied || prefix == ProxyAddress::kFilePrefix || prefix == ProxyAddress::kDataPrefix) {
    // Any page, one on another localhost port included, can aim simple
    // requests at us; only our own page (and the user) may use these routes.
    if (auto evidence = foreignPageEvidence(request, webserver_->port())) {
      logWarning(kSource, "process()",
                 "Refused a request from another site (" + loggable(*evidence) + "): " + request.summary());
      admission.refusal = HttpResponse::text("Forbidden", 403);
      return admission;
    }
  }
  // Only the ajax proxy gets the configured body limit and no deadline. Every other route keeps
  // the Admission defaults.
  if (proxied) {
    // Uploads and saved projects are large; the HTTP client ends a transfer
    // that stops moving and always answers, so no deadline cuts a slow one.
    admission.bodyLimit = options_.bodyLimit;
    admission.timed = false;
  }
  return admission;
}

void RequestProxy::process(std::shared_ptr<HttpRequest> request, HttpServer::Completion completion) const {
  auto prefix = firstPathComponent(request->path);
  // Returning nullopt tells the server that no route answered, in the same way as an unknown
  // prefix.
  if (prefix.empty()) return completion(std::nullopt);
  Route route;
  {
    std::shared_lock lock(callbacksMutex_);
    auto found = callbacks_.find(prefix);
    if (found == callbacks_.end()) return completion(std::nullopt);
    // The route is copied out so the handler runs without holding the lock. A registration that
    // happens meanwhile therefore affects only later requests.
    route = found->second;
  }
  auto responseHandler = std::make_shared<ResponseHandler>(std::move(completion));
  // Everything after the prefix and the one character that follows it goes to the handler. A path
  // no longer than that gives an empty remainder.
  auto remainingPath = request->path.size() > prefix.size() + 1 ? request->path.substr(prefix.size() + 1) : "";
  auto call = [handler = std::move(route.handler), request, remainingPath = std::move(remainingPath),
               responseHandler]() mutable {
    // Whatever a route handler throws, its request is answered.
    auto failure = thrownBy([&] {
      // Each handler gets its own copy of the headers to consume.
      auto headers = request->headers;
      handler(request, std::move(remainingPath), std::move(headers), responseHandler);
    });
    if (failure) {
      logError(kSource, "process()", "A route handler failed on " + request->summary() + ": " + *failure);
      responseHandler->complete(HttpResponse::text("Internal Server Error", 500));
    }
  };
  // Server-thread routes run inline on the thread that read the request, and must not block.
  if (route.thread == RouteThread::server) return call();
  MainQueue::post(std::move(call));
}

void RequestProxy::fileRoute(std::shared_ptr<HttpRequest>, std::string remainingPath, HeaderTable,
                             std::shared_ptr<ResponseHandler> responseHandler) {
  // Only the application's own files and what the user chose are served.
  int fd = FileAccessPolicy::openPermitted(remainingPath);
  std::optional<HttpResponse> response = fd >= 0 ? HttpResponse::file(fd, remainingPath) : std::nullopt;
  if (!response) {
    logError(kSource, "fileRoute", "File not served: " + loggable(remainingPath));
    response = HttpResponse::text("Not Found", 404);
  }
  responseHandler->complete(std::move(response));
}

}  // namespace atelier
