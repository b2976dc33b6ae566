/*
 * Publishes the bridge functions that render HTML into PNG files and list the fonts. Each
 * rendering request is decoded from JSON and refused on the calling thread when its box is not
 * positive or its HTML is too long. Accepted renderings and font lists run as tasks on the serial
 * queue of a shared State, which builds the font library and the renderer on first use. A
 * rendering task gathers the image's URL, clip flag, checksum, pixel size and byte size, and the
 * answer is posted back through the main queue.
 */
#include "text/text_web_object.h"

#include "core/app_info.h"
#include "core/logging.h"
#include "core/main_queue.h"
#include "core/work_pool.h"
#include "http/local_url.h"
#include "http/proxy_address.h"
#include "text/font_catalogue.h"
#include "text/font_library.h"
#include "text/html_importer.h"
#include "text/tz_text_renderer.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace atelier {
namespace {

constexpr const char* kSource = "Webview Communication/Web Objects/TextWebObject";

// The answer's JSON, which to_json writes with each field under its own name.
struct RenderTextResponse {
  LocalURL url;
  bool isClipped = false;
  std::string checksum;
  int64_t width = 0;
  int64_t height = 0;
  int64_t sizeInBytes = 0;
};

void to_json(nlohmann::json& json, const RenderTextResponse& response) {
  json = {{"url", response.url},         {"isClipped", response.isClipped}, {"checksum", response.checksum},
          {"width", response.width},     {"height", response.height},       {"sizeInBytes", response.sizeInBytes}};
}

// Takes glib's first language name and cuts it at the first '_', '.' or '@', so "de_DE.UTF-8"
// gives "de"; no name, "C", "POSIX" or an empty result give "en".
std::string processLanguage() {
  const gchar* const* names = g_get_language_names();
  std::string name = names && names[0] ? names[0] : "en";
  name = name.substr(0, name.find_first_of("_.@"));
  return name == "C" || name == "POSIX" || name.empty() ? "en" : name;
}

}  // namespace

namespace {
// The members both requests share: the text, its box and the centring.
template <class Request>
void decodeBox(const nlohmann::json& json, Request& request) {
  // Every key is read with at(), so a missing key or a value of the wrong type throws instead of
  // leaving the field's default.
  json.at("html").get_to(request.html);
  json.at("width").get_to(request.width);
  json.at("height").get_to(request.height);
  json.at("forceCenter").get_to(request.forceCenter);
}
}  // namespace

void from_json(const nlohmann::json& json, RenderTextRequest& request) {
  decodeBox(json, request);
  json.at("dpi").get_to(request.dpi);
}

void from_json(const nlohmann::json& json, RenderPreviewTextRequest& request) {
  decodeBox(json, request);
  json.at("targetWidth").get_to(request.targetWidth);
}

// What the queued work shares; the fonts and the renderer are made on the
// queue at first use (reading the font configuration takes a moment).
struct TextWebObject::State {
  Options options;
  // One serial queue per object: every rendering and font list of this object runs after the
  // previous one on this queue.
  SerialQueue workQueue{AppInfo::bundleIdentifier() + ".tzr.textRenderingQueue"};
  std::shared_ptr<FontLibrary> fonts;
  std::unique_ptr<TzTextRenderer> renderer;

  // Built on the first call; in the code shown every call comes from a task on workQueue, so only
  // one thread at a time touches fonts.
  FontLibrary& fontLibrary() {
    if (!fonts) fonts = std::make_shared<FontLibrary>(options.fontFolder);
    return *fonts;
  }
  TzTextRenderer& textRenderer() {
    if (!renderer) {
      // Called for its side effect: fonts must be set before the renderer takes its share of it.
      // The output directory is asked only here, once; without a callback the system's temporary
      // directory is used.
      fontLibrary();
      renderer = std::make_unique<TzTextRenderer>(fonts, options.outputDirectory ? options.outputDirectory()
                                                                                 : std::filesystem::temp_directory_path());
    }
    return *renderer;
  }

  static void render(const std::shared_ptr<State>& state, const WebRequest& request, std::string html, SizeMM size,
                     double dpi, bool forceCenter) {
    // Written as !(x > 0) so NaN sides are refused along with zero and negative ones.
    if (!(size.width > 0) || !(size.height > 0)) {
      request.reject(GeneralError::inputInvalid);
      return;
    }
    if (html.size() > maximumHTMLBytes()) {
      logError(kSource, "render(_:)", "The text is too long to render: " + std::to_string(html.size()) + " bytes");
      request.reject(GeneralError::inputInvalid);
      return;
    }
    // The task holds its own share of the state, so the queue, fonts and renderer outlive the
    // TextWebObject while work is pending.
    state->workQueue.async([state, request, html = std::move(html), size, dpi, forceCenter] {
      // imageFromHTML calls the block before it returns, so capturing by reference is enough.
      state->textRenderer().imageFromHTML(html, size, dpi, forceCenter,
                                   [&](std::optional<std::filesystem::path> file, bool clipped) {
        if (!file) {
          // No file means the renderer refused the size, could not prepare the text or failed to
          // write the image.
          MainQueue::post([request] { request.reject(GeneralError::io); });
          return;
        }
        // The facts are read here, so a large file's checksum never holds up the main thread.
        RenderTextResponse response{LocalURL::fromPath(*file), clipped};
        response.checksum = response.url.checksum();
        auto pixels = response.url.pixelSize();
        response.width = pixels.width;
        response.height = pixels.height;
        response.sizeInBytes = response.url.byteSize();
        MainQueue::post([request, response = std::move(response)] { request.fulfill(response); });
      });
    });
  }
};

std::size_t TextWebObject::maximumHTMLBytes() { return HtmlImporter::kMaximumBytes; }

TextWebObject::TextWebObject(Options options) : WebObject("text"), state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  if (state_->options.language.empty()) state_->options.language = processLanguage();
  // The state lives as long as the queued work that uses it.
  addFunction("renderHTML", [state = state_](WebRequest request) {
    auto parameters = request.decodeParameters<RenderTextRequest>();
    State::render(state, request, std::move(parameters.html), {parameters.width, parameters.height}, parameters.dpi,
                  parameters.forceCenter);
  });
  addFunction("renderPreviewHTML", [state = state_](WebRequest request) {
    auto parameters = request.decodeParameters<RenderPreviewTextRequest>();
    // A missing, non-positive, infinite or NaN factor falls back to 1.
    double scale = state->options.screenScaleFactor ? state->options.screenScaleFactor() : 1;
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    // Pixels per inch that make the box come out targetWidth points wide times the scale: 300
    // points for a 50 mm box at scale 2 gives 300 / 50 × 25.4 × 2 = 304.8 dpi, and 50 mm at 304.8
    // dpi is 600 pixels. A zero width makes this infinite or NaN, but render refuses that box
    // before the dpi is used.
    const double dpi = parameters.targetWidth / parameters.width * 25.4 * scale;
    State::render(state, request, std::move(parameters.html), {parameters.width, parameters.height}, dpi,
                  parameters.forceCenter);
  });
  addFunction("getFonts", [state = state_](WebRequest request) {
    // The base URL is read here, before the task is queued.
    const std::string dataBase = ProxyAddress::baseURL() + "_data";
    state->workQueue.async([state, request, dataBase] {
      auto list = buildFontCatalogue(state->fontLibrary(), dataBase, state->options.language);
      MainQueue::post([request, list = std::move(list)] { request.fulfill(list); });
    });
  });
}

TextWebObject::~TextWebObject() = default;

}  // namespace atelier
