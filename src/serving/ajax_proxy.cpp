#include "serving/ajax_proxy.h"

#include "core/app_info.h"
#include "core/logging.h"
#include "core/main_queue.h"
#include "http/proxy_address.h"
#include "http/url.h"
#include "serving/cookie_rewrite.h"

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace atelier {
namespace {

constexpr const char* kSource = "Webview Communication/Web Proxy/AjaxProxy";

bool sameName(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

// The body as text for the reserved hosts' objects, which take it whole.
std::expected<std::optional<std::string>, std::string> bodyText(const HttpRequest& request) {
  if (!request.bodyFile) return request.body;
  std::string text(static_cast<size_t>(request.bodyFile->size()), '\0');
  size_t done = 0;
  while (done < text.size()) {
    auto got = request.bodyFile->read(static_cast<int64_t>(done), text.data() + done, text.size() - done);
    if (got <= 0) return std::unexpected(std::string(got < 0 ? std::strerror(errno) : "the file is shorter"));
    done += static_cast<size_t>(got);
  }
  return text;
}

// Hop-by-hop and framing headers of the target describe its connection, not
// ours: the local server frames the body anew.
bool dropped(const std::string& name) {
  for (const char* header : {"Content-Encoding", "Content-Length", "Transfer-Encoding", "Connection", "Keep-Alive"}) {
    if (sameName(name, header)) return true;
  }
  return false;
}

// The web view's own fields about its connection to us (a page cannot set
// them): passed on, a "Connection: close" would end the kept connection to
// the target.
bool localHopField(const std::string& name) {
  for (const char* header : {"Connection", "Keep-Alive", "Proxy-Connection", "TE", "Upgrade"}) {
    if (sameName(name, header)) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<AjaxProxy> AjaxProxy::create(RequestProxy& proxy, std::shared_ptr<HttpClient> client,
                                             std::shared_ptr<CustomURLHandler> customHandler, long idleTimeoutSeconds) {
  std::shared_ptr<AjaxProxy> ajax(new AjaxProxy(std::move(client), std::move(customHandler), idleTimeoutSeconds));
  // On the server's thread: forwarding touches only the request, the HTTP
  // client and the answer; the reserved hosts' objects get the main thread.
  proxy.registerRoute(
      ProxyAddress::kAjaxPrefix,
      [weak = std::weak_ptr(ajax)](std::shared_ptr<HttpRequest> request, std::string, HeaderTable,
                                   std::shared_ptr<ResponseHandler> responseHandler) {
        if (auto self = weak.lock()) {
          self->handle(request, responseHandler);
        } else {
          responseHandler->complete(HttpResponse::text("Not Found", 404));
        }
      },
      RequestProxy::RouteThread::server);
  return ajax;
}

void AjaxProxy::handle(const std::shared_ptr<HttpRequest>& incoming,
                       const std::shared_ptr<ResponseHandler>& responseHandler) {
  auto& request = *incoming;
  // The target: everything after "__tzr_proxy/" in the request URL, over https.
  const std::string marker = std::string(ProxyAddress::kAjaxPrefix) + "/";
  auto split = request.target.find(marker);
  std::optional<URL> target;
  std::string targetText;
  if (split != std::string::npos) {
    targetText = "https://" + request.target.substr(split + marker.size());
    target = URL::parse(targetText);
  }
  if (!target) return responseHandler->complete(HttpResponse::text("Missing Original URL", 404));

  if (customHandler_->handles(target->host)) {
    MainQueue::post([self = shared_from_this(), incoming, responseHandler, targetText, host = target->host] {
      auto body = bodyText(*incoming);
      if (!body) {
        logError(kSource, "handle", "Could not read a request body back: " + body.error());
        return responseHandler->complete(HttpResponse::text("Internal Server Error", 500));
      }
      self->customHandler_->handle(targetText, host, incoming->method, *body, responseHandler);
    });
    return;
  }

  HttpClientRequest outgoing;
  outgoing.method = request.method;
  outgoing.url = targetText;
  // A large body goes out from its file as the target takes it.
  outgoing.body = std::move(request.body);
  if (request.bodyFile && request.method != "GET" && request.method != "HEAD") outgoing.upload = request.bodyFile;
  outgoing.idleTimeoutSeconds = idleTimeoutSeconds_;
  const auto& agent = AppInfo::userAgent();
  bool hasAgent = false;
  for (const auto& [name, value] : request.headers) {
    if (sameName(name, "__tzr_proxy") || sameName(name, "Content-Length") || sameName(name, "Host")) continue;
    if (localHopField(name)) continue;
    if (sameName(name, "User-Agent")) {
      hasAgent = true;
      outgoing.headers.emplace_back(name, value.ends_with(agent) ? value : value + " " + agent);
      continue;
    }
    outgoing.headers.emplace_back(name, value);
  }
  if (!hasAgent) outgoing.headers.emplace_back("User-Agent", " " + agent);

  // The answer is built where the client delivers it: it touches only the
  // result and the response handler, which completes from any thread.
  outgoing.completesOnClientThread = true;
  client_->perform(std::move(outgoing), [responseHandler](auto result) { respond(std::move(result), responseHandler); });
}

void AjaxProxy::respond(HttpResult<HttpClientResponse> result,
                        const std::shared_ptr<ResponseHandler>& responseHandler) {
  if (!result) {
    logError(kSource, "respond(with:handler:)", "Invlaid headers");
    // The page still gets an answer: the target could not be reached or read.
    return responseHandler->complete(HttpResponse::text("Bad Gateway: " + result.error().detail, 502));
  }
  std::vector<std::string> setCookies;
  for (const auto& [name, value] : result->headers) {
    if (dropped(name)) continue;
    if (sameName(name, "Set-Cookie")) {
      setCookies.push_back(value);
      continue;
    }
    // One value per name: a later field replaces an earlier one.
    std::erase_if(responseHandler->addedHeaders, [&](const auto& entry) { return sameName(entry.first, name.c_str()); });
    responseHandler->addHeader(name, value);
  }
  for (const auto& cookie : parseSetCookies(setCookies, std::time(nullptr))) {
    responseHandler->addHeader("Set-Cookie", localCookieLine(cookie));
  }
  auto response = result->body.empty() ? HttpResponse::text("", static_cast<unsigned>(result->statusCode))
                                        : HttpResponse::data(std::move(result->body), result->mimeType);
  response.setStatusCode(static_cast<unsigned>(result->statusCode));
  responseHandler->complete(std::move(response));
}

}  // namespace atelier
