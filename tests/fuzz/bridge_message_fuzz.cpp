// The page's message path: a posted body, as text and as parsed JSON, through
// dispatch, parameter decoding and the answers, with the page recorded.
#include "bridge/message_handler.h"
#include "core/main_queue.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

using namespace atelier;

class RecordingPage : public JSScriptHandler {
 public:
  void evaluateScript(const std::string& script, Completion) override { bytes += script.size(); }
  std::size_t bytes = 0;
};

struct Point {
  double x = 0;
  std::string label;
};
void from_json(const nlohmann::json& json, Point& point) {
  json.at("x").get_to(point.x);
  json.at("label").get_to(point.label);
}

// A web object whose functions decode every kind of parameter and answer in every way.
class ProbeWebObject : public WebObject {
 public:
  ProbeWebObject() : WebObject("probe") {
    addFunction("text", [](WebRequest request) { request.fulfill(request.decodeParameters<std::string>()); });
    addFunction("integer", [](WebRequest request) { request.fulfill(request.decodeParameters<int64_t>()); });
    addFunction("number", [](WebRequest request) { request.handleAdditional(request.decodeParameters<double>()); });
    addFunction("json", [](WebRequest request) { request.fulfill(request.decodeParameters<nlohmann::json>()); });
    addFunction("point", [](WebRequest request) { request.fulfill(request.decodeParameters<Point>().label); });
    addFunction("reject", [](WebRequest request) { request.reject(GeneralError::fileNotFound); });
    addFunction("empty", [](WebRequest request) {
      request.fulfill();
      request.handleAdditional();
    });
  }
};

struct Bridge {
  Bridge() : handler({std::make_shared<ProbeWebObject>()}) {
    MainQueue::adoptCurrentThread();
    handler.setWebview(page);
  }
  std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
  MessageHandler handler;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bridge bridge;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bridge.handler.userContentController(text);
  // The web view hands over bodies it parsed itself, of any depth.
  auto body = nlohmann::json::parse(text, nullptr, false);
  if (!body.is_discarded()) bridge.handler.userContentController(body);
  MainQueue::runUntilIdle();
  return 0;
}
