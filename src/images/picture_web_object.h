#pragma once

#include "bridge/web_object.h"
#include "core/work_pool.h"
#include "images/image_library.h"
#include "images/retained_image_source.h"

#include <cstdint>
#include <memory>
#include <string>

namespace atelier {

class Image;
class WatchController;

// What the retaining, importing and watching functions need; without a
// store (or a watch controller) those functions are not offered.
struct PictureKeeping {
  std::shared_ptr<RetainedImageSource> retainedImages;
  RetainedImageSource::Downloader download;
  WatchController* watches = nullptr;
};

// What a load call asks for.
struct LoadImageRequest {
  std::string imageID;
  bool keepPng = false;
  std::optional<int64_t> size;  // the longer side's limit; none: unlimited
};

// The address a picture is imported from: the URL itself, or for an address
// of the ajax proxy its target; nothing when either is not a valid URL.
std::optional<std::string> importTarget(const std::string& url);

// "picture": the user's pictures and folders for the page: root folders,
// listings in slices, counts, renditions and their facts, adding and
// removing folders. Calls arrive on the main thread; root listings and
// folder lookups move to the object's serial queue, loading to the pool and
// rendering to each picture's queue. Answers go out from those threads.
class PictureWebObject : public WebObject {
 public:
  // alwaysRender (testing mode): renditions are made again on every request.
  PictureWebObject(std::shared_ptr<ImageLibrary> library, bool alwaysRender, PictureKeeping keeping = {});

  // Throws (answered with 12) when imageID or keepPng is missing or the size
  // is not a finite number within 1 ... 2^63-1.
  static LoadImageRequest decodeLoadRequest(const WebRequest& request, bool withSize);

 private:
  enum class Answer { url, extendedData };
  struct LoadSettings {
    bool preview = false;
    bool withSize = true;
    Answer answer = Answer::url;
  };
  void addLoadFunction(const std::string& name, LoadSettings settings);
  // Retaining, releasing, importing: the retained pictures' functions.
  void addRetainingFunctions();
  void addWatchFunction();
  void load(WebRequest request, LoadImageRequest parameters, LoadSettings settings) const;
  void loadImage(std::shared_ptr<Image> image, WebRequest request, LoadImageRequest parameters,
                 LoadSettings settings) const;
  // The folder of the identifier, or the request rejected.
  void withFolder(WebRequest request, const std::string& identifier,
                  std::function<void(std::shared_ptr<ImageFolder>)> action) const;

  std::shared_ptr<ImageLibrary> library_;
  bool alwaysRender_;
  SerialQueue workQueue_;
  PictureKeeping keeping_;
};

}  // namespace atelier
