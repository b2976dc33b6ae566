#pragma once

#include "http/http_client.h"
#include "serving/custom_url_handler.h"
#include "serving/request_proxy.h"

#include <memory>

namespace atelier {

// "__tzr_proxy": the page's requests to its services, as
// http://localhost:<port>/__tzr_proxy/<host>/<path>, go out natively to
// https://<host>/<path>; answers come back with their status, body and
// headers, cookies rewritten for the local origin. Reserved hosts
// ("container.projects") are answered on the machine. Created on the main
// thread; its state is fixed then, so the server's and the HTTP client's
// threads share it (each call below says where it runs).
class AjaxProxy : public std::enable_shared_from_this<AjaxProxy> {
 public:
  // idleTimeoutSeconds: how long a proxied request may go without a byte.
  // The client is kept: a request being forwarded on the server's thread may
  // still use it while the application tears down.
  static std::shared_ptr<AjaxProxy> create(RequestProxy& proxy, std::shared_ptr<HttpClient> client,
                                           std::shared_ptr<CustomURLHandler> customHandler,
                                           long idleTimeoutSeconds = 60);
  const std::shared_ptr<CustomURLHandler>& customHandler() const { return customHandler_; }

  // The route handler, on the server's thread: the reserved hosts' objects
  // are called on the main thread. The request's body moves on with the
  // outgoing request.
  void handle(const std::shared_ptr<HttpRequest>& request, const std::shared_ptr<ResponseHandler>& responseHandler);
  // Turns the client's result into the page's answer; on the HTTP client's thread.
  static void respond(HttpResult<HttpClientResponse> result,
                      const std::shared_ptr<ResponseHandler>& responseHandler);

 private:
  AjaxProxy(std::shared_ptr<HttpClient> client, std::shared_ptr<CustomURLHandler> customHandler,
            long idleTimeoutSeconds)
      : client_(std::move(client)), customHandler_(std::move(customHandler)), idleTimeoutSeconds_(idleTimeoutSeconds) {}
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<CustomURLHandler> customHandler_;
  long idleTimeoutSeconds_;
};

}  // namespace atelier
