#include "serving/local_storage_controller.h"

#include "core/logging.h"
#include "core/main_queue.h"
#include "core/thrown_text.h"
#include "core/work_pool.h"

namespace atelier {

std::shared_ptr<LocalStorageController> LocalStorageController::create(
    RequestProxy& proxy, std::shared_ptr<MultiLevelFileStorage> fileStorage) {
  std::shared_ptr<LocalStorageController> controller(new LocalStorageController(std::move(fileStorage)));
  proxy.registerRoute("_data", [weak = std::weak_ptr(controller)](std::shared_ptr<HttpRequest>, std::string remainingPath,
                                                                 HeaderTable headers,
                                                                 std::shared_ptr<ResponseHandler> responseHandler) {
    auto self = weak.lock();
    if (!self) return responseHandler->complete(HttpResponse::text("Not Found", 404));
    // The storage reads files and databases only, all safe from any thread:
    // served on the server's thread, without a hop through the main thread
    // (which draws the page).
    auto respond = [storage = self->fileStorage_, path = std::move(remainingPath), headers = std::move(headers),
                    responseHandler = std::move(responseHandler)] {
      // Whatever the storage throws, the request is answered.
      if (auto failure = thrownBy([&] { storage->respondWithContent(path, responseHandler, headers); })) {
        logError("Webview Communication/LocalStorageController", "_data", "A read failed on " + path + ": " + *failure);
        responseHandler->complete(HttpResponse::text("Internal Server Error", 500));
      }
    };
    if (MainQueue::isMainThread()) return WorkPool::post(std::move(respond));
    respond();
  }, RequestProxy::RouteThread::server);
  return controller;
}

}  // namespace atelier
