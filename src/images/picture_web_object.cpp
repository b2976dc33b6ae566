/*
 * Exposes the user's folders and pictures to the page as the "picture" object's functions. The
 * constructor registers listing, counting, loading, checking, the open panel and folder removal,
 * then the retaining and watching functions. A load call is decoded on the calling thread and
 * handled on the work pool. There, load finds a retained copy or the source's picture, and
 * loadImage reuses an existing rendition file or renders a new one. withFolder maps an identifier
 * to its folder, or rejects the request.
 */
#include "images/picture_web_object.h"

#include "core/app_info.h"
#include "core/bounded_number.h"
#include "images/image.h"
#include "images/image_folder.h"
#include "images/image_item.h"
#include "images/image_renderer.h"

#include <cmath>
#include <filesystem>

namespace atelier {

PictureWebObject::PictureWebObject(std::shared_ptr<ImageLibrary> library, bool alwaysRender, PictureKeeping keeping)
    : WebObject("picture"),
      library_(std::move(library)),
      alwaysRender_(alwaysRender),
      workQueue_(AppInfo::queueLabel(".imageLibraryWebObjectQueue")),
      keeping_(std::move(keeping)) {
  // Root folders are gathered on the object's serial queue.
  addFunction("getRootFolders", [this](WebRequest request) {
    workQueue_.async([library = library_, request] {
      library->platformLibrary()->rootItems([request](FoldersResult folders) {
        if (!folders) return request.reject(folders.error());
        auto list = nlohmann::json::array();
        for (const auto& folder : *folders) list.push_back(folder->toJSON());
        request.fulfill(list);
      });
    });
  });
  // The folder lookup starts on the calling thread, and the count answers from whatever thread the
  // folder uses.
  addFunction("getPictureCount", [this](WebRequest request) {
    auto identifier = request.decodeParameters<std::string>();
    withFolder(request, identifier, [request](std::shared_ptr<ImageFolder> folder) {
      folder->pictureCount([request](int64_t count) { request.fulfill(count); });
    });
  });
  // An unreadable folder is rejected as an io error rather than answered with a partial listing.
  addFunction("getItems", [this](WebRequest request) {
    auto identifier = request.decodeParameters<std::string>();
    workQueue_.async([this, request, identifier] {
      withFolder(request, identifier, [request](std::shared_ptr<ImageFolder> folder) {
        folder->items([request](std::vector<ImageItem> items, ItemsFlags flags) {
          if (flags.unreadable) return request.reject(GeneralError::io);
          request.fulfill(ImageItemsResponse{std::move(items), flags});
        });
      });
    });
  });
  // The four load functions share one path and differ only in their settings: whether a preview is
  // rendered, whether a size is read, and what the answer holds.
  addLoadFunction("loadImage", {.preview = true});
  addLoadFunction("loadScaledImage", {});
  addLoadFunction("loadScaledImageWithExtendedData", {.answer = Answer::extendedData});
  addLoadFunction("loadUnscaledImage", {.withSize = false});
  // Answers true when a retained copy exists or the source delivers the picture. An identifier
  // with no matching source is rejected as invalid input.
  addFunction("checkImage", [this](WebRequest request) {
    auto identifier = request.decodeParameters<std::string>();
    WorkPool::post([library = library_, request, identifier] {
      if (library->retainedImage(identifier)) return request.fulfill(true);
      auto source = library->platformLibrary()->source(identifier);
      if (!source) return request.reject(GeneralError::inputInvalid);
      source->image(identifier, [request](ImageResult image) {
        if (!image) return request.reject(image.error());
        request.fulfill(true);
      });
    });
  });
  // This call is never answered, and it does nothing when there is no file system source.
  addFunction("presentOpenPanel", [this](WebRequest) {
    if (auto source = library_->platformLibrary()->fileSystemSource()) source->presentOpenPanel();
  });
  // Only a failure answers here; a successful removal sends nothing from this function.
  addFunction("removeFolder", [this](WebRequest request) {
    auto identifier = request.decodeParameters<std::string>();
    withFolder(request, identifier, [request](std::shared_ptr<ImageFolder> folder) {
      if (auto removed = folder->remove(); !removed) request.reject(removed.error());
    });
  });
  addRetainingFunctions();
  addWatchFunction();
}

// The identifier's prefix picks the source. When none matches, the request is rejected as invalid
// input.
void PictureWebObject::withFolder(WebRequest request, const std::string& identifier,
                                  std::function<void(std::shared_ptr<ImageFolder>)> action) const {
  auto source = library_->platformLibrary()->source(identifier);
  if (!source) return request.reject(GeneralError::inputInvalid);
  source->folder(identifier, [request, action = std::move(action)](FolderResult folder) {
    if (!folder) return request.reject(folder.error());
    action(std::move(*folder));
  });
}

// A missing or null size means no limit. Example: 512.9 is truncated to 512. Sizes of 0, 0.5 or -3
// truncate below 1 and throw, as does a string.
LoadImageRequest PictureWebObject::decodeLoadRequest(const WebRequest& request, bool withSize) {
  auto body = request.decodeParameters<nlohmann::json>();
  LoadImageRequest parameters{body.at("imageID").get<std::string>(), body.at("keepPng").get<bool>(), std::nullopt};
  if (!withSize || !body.contains("size") || body["size"].is_null()) return parameters;
  const auto& size = body["size"];
  if (!size.is_number()) throw GeneralErrorException(GeneralError::inputInvalid);
  double value = std::trunc(size.get<double>());
  // 2^63 is the first double past the signed range.
  if (!std::isfinite(value) || value < 1 || value >= 9223372036854775808.0) {
    throw GeneralErrorException(GeneralError::inputInvalid);
  }
  // Only a signed JSON integer is taken exactly as it stands. Every other number goes through
  // boundedCast of the truncated double, with bounds 1 and kUnlimitedPixelSize.
  parameters.size = size.is_number_integer() && !size.is_number_unsigned() ? size.get<int64_t>()
                                                                          : boundedCast<int64_t>(value, 1, kUnlimitedPixelSize);
  return parameters;
}

// Decoding on the calling thread lets bad parameters throw there, where the call is answered with
// the error. The posted work captures this, so the object must outlive any load still in flight.
void PictureWebObject::addLoadFunction(const std::string& name, LoadSettings settings) {
  addFunction(name, [this, settings](WebRequest request) {
    auto parameters = decodeLoadRequest(request, settings.withSize);
    WorkPool::post([this, request, parameters, settings] { load(request, parameters, settings); });
  });
}

// A retained copy under the identifier takes precedence over asking a platform source.
void PictureWebObject::load(WebRequest request, LoadImageRequest parameters, LoadSettings settings) const {
  if (auto retained = library_->retainedImage(parameters.imageID)) {
    return loadImage(std::move(retained), request, parameters, settings);
  }
  auto source = library_->platformLibrary()->source(parameters.imageID);
  if (!source) return request.reject(GeneralError::inputInvalid);
  source->image(parameters.imageID, [this, request, parameters, settings](ImageResult image) {
    if (!image) return request.reject(image.error());
    loadImage(std::move(*image), request, parameters, settings);
  });
}

void PictureWebObject::loadImage(std::shared_ptr<Image> image, WebRequest request, LoadImageRequest parameters,
                                 LoadSettings settings) const {
  // No size means kUnlimitedPixelSize.
  int64_t limit = parameters.size.value_or(kUnlimitedPixelSize);
  // Asks where the rendition for this limit lives; a failure rejects the request before anything
  // is rendered.
  auto location = image->scaledImageURL(limit, settings.preview, parameters.keepPng);
  if (!location) return request.reject(location.error());
  // Answer::url sends the address alone. extendedData adds the checksum, the rendered width and
  // height, and the byte size.
  auto answer = [request, settings](const LocalURL& url) {
    if (settings.answer == Answer::url) return request.fulfill(url);
    auto pixels = url.pixelSize();
    request.fulfill(nlohmann::json{{"url", url.encoded()},
                                   {"checksum", url.checksum()},
                                   {"resizedWidth", pixels.width},
                                   {"resizedHeight", pixels.height},
                                   {"uploadSize", url.byteSize()}});
  };
  std::error_code ec;
  // An error while checking the file counts as no file, which leads to rendering. With
  // alwaysRender_ set, the picture is rendered again every time.
  if (!alwaysRender_ && std::filesystem::is_regular_file(*location, ec)) return answer(LocalURL::fromPath(*location));
  auto rendered = [request, answer](std::expected<LocalURL, ImageError> result) {
    if (!result) return request.reject(result.error());
    answer(*result);
  };
  // Either way, the rendition is written to the location and the answer is built from the
  // resulting URL.
  if (settings.preview) {
    image->renderPreview(limit, *location, parameters.keepPng, rendered);
  } else {
    image->renderScaledImage(limit, *location, parameters.keepPng, rendered);
  }
}

}  // namespace atelier
