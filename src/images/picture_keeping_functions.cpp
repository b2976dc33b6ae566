// The picture web object's functions for retained pictures, imports from
// the web and folder watching.
#include "core/logging.h"
#include "core/text_helpers.h"
#include "core/work_pool.h"
#include "http/proxy_address.h"
#include "http/url.h"
#include "images/image.h"
#include "images/image_folder.h"
#include "images/picture_web_object.h"

#include <nlohmann/json.hpp>

namespace atelier {
namespace {

// Label under which every error from these functions is logged.
constexpr const char* kSource = "Webview Communication/Web Objects/PictureWebObject";

// Parameters of retainImage and releaseImage: one picture identifier and the context name it is
// kept under.
struct RetainImageRequest {
  std::string imageID;
  std::string context;
};

// Parameters of setRetainedImages and getRetainedImageInfo: several identifiers that share one
// context.
struct RetainMultipleImageRequest {
  std::vector<std::string> imageIDs;
  std::string context;
};

// Parameters of importImage; the header fields are passed to the downloader along with the
// address.
struct ImportImageRequest {
  std::string url;
  RetainedImageSource::HeaderFields headerFields;
  std::string context;
};

// Missing keys and wrong types throw: the call is answered with 12.
RetainImageRequest decodeRetainRequest(const WebRequest& request) {
  auto body = request.decodeParameters<nlohmann::json>();
  return {body.at("imageID").get<std::string>(), body.at("context").get<std::string>()};
}

RetainMultipleImageRequest decodeMultipleRequest(const WebRequest& request) {
  auto body = request.decodeParameters<nlohmann::json>();
  return {body.at("imageIDs").get<std::vector<std::string>>(), body.at("context").get<std::string>()};
}

// headerFields must be present as a JSON object with string values. Reading it through a std::map
// puts the header list in name order, and no name can appear twice.
ImportImageRequest decodeImportRequest(const WebRequest& request) {
  auto body = request.decodeParameters<nlohmann::json>();
  ImportImageRequest parameters{body.at("url").get<std::string>(), {}, body.at("context").get<std::string>()};
  for (const auto& [name, value] : body.at("headerFields").get<std::map<std::string, std::string>>()) {
    parameters.headerFields.emplace_back(name, value);
  }
  return parameters;
}

// Turns a store's completion into the page's answer: success fulfills with true, and a failure
// rejects with the store's error.
void answer(const WebRequest& request, std::expected<void, GeneralError> result) {
  if (result) return request.fulfill(true);
  request.reject(result.error());
}

}  // namespace

// An address that holds the proxy prefix followed by "/" is rewritten. Everything after that
// marker becomes the host and path of an https address, and that address must parse too. Any other
// valid address is returned unchanged, and an invalid one gives nothing.
std::optional<std::string> importTarget(const std::string& url) {
  if (!URL::parse(url)) return std::nullopt;
  // The prefix may appear anywhere in the address, not only at its start.
  if (url.find(ProxyAddress::kAjaxPrefix) == std::string::npos) return url;
  const std::string marker = std::string(ProxyAddress::kAjaxPrefix) + "/";
  auto split = url.find(marker);
  // The prefix is there but no "/" follows it, so the address is used as it is.
  if (split == std::string::npos) return url;
  // A page address of the ajax proxy: the picture comes from its target.
  auto target = "https://" + url.substr(split + marker.size());
  if (!URL::parse(target)) return std::nullopt;
  return target;
}

// Registers these functions only when a store was given. Each function holds its own shared
// pointer to the store, so the store outlives every pending completion.
void PictureWebObject::addRetainingFunctions() {
  auto store = keeping_.retainedImages;
  if (!store) return;
  // A bad address throws, which answers the call as invalid input. A missing downloader rejects
  // with a connection failure. A successful download is wrapped as a picture on the work pool
  // before the answer is sent.
  addFunction("importImage", [store, download = keeping_.download](WebRequest request) {
    auto parameters = decodeImportRequest(request);
    auto target = importTarget(parameters.url);
    if (!target) {
      logError(kSource, "importImage(_:)", "invalid url to import: " + logText(parameters.url, 1024));
      throw GeneralErrorException(GeneralError::inputInvalid);
    }
    // Tested after the address, so a bad address is reported as invalid input even when no
    // downloader exists.
    if (!download) return request.reject(GeneralError::httpConnectionFailure);
    store->importImage(*target, parameters.headerFields, parameters.context, download,
                       [store, request](std::expected<RetainedCopy, GeneralError> copy) {
                         if (!copy) return request.reject(copy.error());
                         // Reading the picture's facts touches the file: off the main thread.
                         WorkPool::post([store, request, copy = std::move(*copy)] {
                           auto image = store->retainedImage(copy);
                           if (!image) return request.reject(GeneralError::pictureReservationError);
                           request.fulfill(image->toJSON());
                         });
                       });
  });
  // The whole lookup runs on the work pool, with its own copy of the library pointer. A retained
  // copy under the identifier is preferred. Otherwise the identifier's platform source is asked. A
  // missing source and a failed lookup both log and reject with pictureNotExists.
  addFunction("retainImage", [this, store](WebRequest request) {
    auto parameters = decodeRetainRequest(request);
    WorkPool::post([library = library_, store, request, parameters] {
      auto done = [request](std::expected<void, GeneralError> result) { answer(request, result); };
      if (auto retained = library->retainedImage(parameters.imageID)) {
        return store->retain(std::move(retained), parameters.context, done);
      }
      auto notFound = [request, identifier = parameters.imageID] {
        logError(kSource, "retainImage(_:)", "Image to retain not found: " + logText(identifier, 1024));
        request.reject(GeneralError::pictureNotExists);
      };
      auto source = library->platformLibrary()->source(parameters.imageID);
      if (!source) return notFound();
      source->image(parameters.imageID, [store, context = parameters.context, done, notFound](ImageResult image) {
        if (!image) return notFound();
        store->retain(std::move(*image), context, done);
      });
    });
  });
  // The library answers with the pictures it found. Each retain that finishes sends an extra
  // message with its position and the total, and the final answer follows them all.
  addFunction("setRetainedImages", [this, store](WebRequest request) {
    auto parameters = decodeMultipleRequest(request);
    library_->images(parameters.imageIDs, [store, request, context = parameters.context](
                                              std::vector<std::shared_ptr<Image>> images) {
      store->setRetainedImages(
          images, context,
          [request](int64_t position, int64_t total) {
            request.handleAdditional(nlohmann::json{{"files_retained", position}, {"total_files", total}});
          },
          [request](std::expected<void, GeneralError> result) { answer(request, result); });
    });
  });
  // Always answers true, because the store reports a failed release only in its log.
  addFunction("releaseImage", [store](WebRequest request) {
    auto parameters = decodeRetainRequest(request);
    store->releaseImage(parameters.imageID, parameters.context);
    request.fulfill(true);
  });
  addFunction("getRetainedImageContexts",
              [store](WebRequest request) { request.fulfill(nlohmann::json(store->contextNames())); });
  // One entry per requested identifier, in request order, each telling whether that picture's file
  // exists in the context.
  addFunction("getRetainedImageInfo", [store](WebRequest request) {
    auto parameters = decodeMultipleRequest(request);
    std::vector<RetainedImageInfo> infos;
    infos.reserve(parameters.imageIDs.size());
    for (const auto& identifier : parameters.imageIDs) infos.push_back(store->info(identifier, parameters.context));
    request.fulfill(infos);
  });
}

// Offered only when a watch controller was given.
void PictureWebObject::addWatchFunction() {
  auto* watches = keeping_.watches;
  if (!watches) return;
  // The folder is looked up asynchronously, and each later change to it is sent as an extra
  // message on the same request.
  addFunction("watchFolder", [this, watches](WebRequest request) {
    auto identifier = request.decodeParameters<std::string>();
    // The watch keeps the request, so its callbacks stay registered until another watch replaces it.
    withFolder(request, identifier, [request, watches](std::shared_ptr<ImageFolder> folder) {
      folder->watch(*watches, [request](std::shared_ptr<ImageFolder> changed) {
        request.handleAdditional(changed->toJSON());
      });
    });
  });
}

}  // namespace atelier
