#pragma once

#include "bridge/web_object.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace atelier {

struct RenderTextRequest {
  std::string html;
  double width = 0;   // mm
  double height = 0;  // mm
  double dpi = 0;
  bool forceCenter = false;
};
struct RenderPreviewTextRequest {
  std::string html;
  double width = 0;
  double height = 0;
  double targetWidth = 0;  // screen points
  bool forceCenter = false;
};
void from_json(const nlohmann::json& json, RenderTextRequest& request);
void from_json(const nlohmann::json& json, RenderPreviewTextRequest& request);

// "text": styled HTML rendered to PNG images at print resolution or for the
// screen, and the font list. The bridge calls the functions on the main
// thread; renderings and font lists run one at a time, in call order, on the
// object's own queue, and the answers go out through the main queue.
class TextWebObject : public WebObject {
 public:
  struct Options {
    // The application's font files (<resources>/sync/bundleStorage/fonts).
    std::filesystem::path fontFolder;
    // Where the images go; asked on the queue at the first rendering.
    std::function<std::filesystem::path()> outputDirectory;
    // Pixels per screen point of the main screen; 1 when not given.
    std::function<double()> screenScaleFactor;
    // The system's language for the fonts' display names ("de"); empty: the process's.
    std::string language;
  };
  explicit TextWebObject(Options options);
  ~TextWebObject() override;

  // The longest HTML a rendering takes; longer ones are answered with 12.
  static std::size_t maximumHTMLBytes();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace atelier
