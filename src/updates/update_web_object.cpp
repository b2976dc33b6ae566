/*
 * Exposes the update manager to the page as the "update" object with three functions. Each call
 * moves onto a serial work queue, where its URL parameter is checked and the manager is started.
 * Every answer, progress report or rejection then reaches the request on the main queue.
 */
#include "updates/update_web_object.h"

#include "core/app_info.h"
#include "core/main_queue.h"
#include "http/url.h"

namespace atelier {
namespace {

// The parameter as text (quotes cut, nothing unescaped) and an http(s) URL,
// which is all an update server can be.
std::optional<std::string> serverURL(const WebRequest& request) {
  // decodeParameters() may throw on a malformed parameter; the catch returns nothing, which the
  // callers reject as inputInvalid.
  try {
    auto text = request.decodeParameters<std::string>();
    auto url = URL::parse(text);
    if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void answerOnMain(const WebRequest& request, std::optional<GeneralError> error) {
  MainQueue::post([request, error] {
    if (error) {
      request.reject(*error);
    } else {
      request.fulfill(true);
    }
  });
}

}  // namespace

void to_json(nlohmann::json& json, const FileListResponse& response) {
  json = {{"size", response.size}, {"timestamp", response.timestamp}};
}

void to_json(nlohmann::json& json, const UpdateProgress& progress) {
  json = {{"progress", progress.progress}, {"step", progress.step}};
}

UpdateWebObject::UpdateWebObject(std::shared_ptr<IncrementalUpdateManager> manager)
    : WebObject("update"),
      manager_(std::move(manager)),
      workQueue_(AppInfo::queueLabel(".incrementalUpdateWebObjectQueue")) {
  addFunction("updateFileList", [this](WebRequest request) {
    // The closure copies manager_ and the request, so it keeps its own references while it waits
    // in the queue.
    workQueue_.async([manager = manager_, request] {
      auto url = serverURL(request);
      if (!url) return MainQueue::post([request] { request.reject(GeneralError::inputInvalid); });
      // This completion runs on the pool, so its answer is moved over to the main queue.
      manager->updateFileList(*url, [request](int64_t timestamp, int64_t size, std::optional<GeneralError> error) {
        MainQueue::post([request, timestamp, size, error] {
          if (error) return request.reject(*error);
          request.fulfill(FileListResponse{size, timestamp});
        });
      });
    });
  });
  // In UpdateProgress, step 0 marks download progress and step 1 marks install progress. The
  // request is then fulfilled with true or rejected with the manager's error.
  addFunction("updateMissingFiles", [this](WebRequest request) {
    workQueue_.async([manager = manager_, request] {
      auto url = serverURL(request);
      if (!url) return MainQueue::post([request] { request.reject(GeneralError::inputInvalid); });
      // The manager reports progress and its end on the main queue.
      manager->updateMissingFiles(
          *url, [request](double fraction) { request.handleAdditional(UpdateProgress{fraction, 0}); },
          [request](double fraction) { request.handleAdditional(UpdateProgress{fraction, 1}); },
          [request](std::optional<GeneralError> error) { answerOnMain(request, error); });
    });
  });
  addFunction("cancelCurrentRequest", [this](WebRequest) {
    // Cancellation goes through the same serial queue, so it runs after any phase start queued
    // before it.
    workQueue_.async([manager = manager_] { manager->cancel(); });
  });
}

}  // namespace atelier
