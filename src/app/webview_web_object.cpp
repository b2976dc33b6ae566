/*
 * Registers the page's webview object with two functions. open decodes a URL, a pattern and a
 * size, and rejects a URL that does not parse. It then creates a modal web view controller,
 * installs it as the current one and shows it, and the controller's callback turns its outcome
 * into a fulfilment or a rejection of the request. close sets the current controller to nothing.
 */
#include "app/webview_web_object.h"

#include "app/modal_webview_controller.h"
#include "core/bounded_number.h"
#include "core/logging.h"
#include "http/url.h"

namespace atelier {
namespace {
constexpr const char* kSource = "Webview Communication/Web Objects/WebviewWebObject";
constexpr int kLargestWindowSide = 32767;  // what X11 and GTK take
}  // namespace

// Every key is required: at() throws when one is missing, and get_to throws on a wrong type.
void from_json(const nlohmann::json& json, WebViewRequest& request) {
  json.at("url").get_to(request.url);
  json.at("regex").get_to(request.regex);
  json.at("height").get_to(request.height);
  json.at("width").get_to(request.width);
}

WebviewWebObject::WebviewWebObject() : WebObject("webview") {
  addFunction("open", [](WebRequest request) {
    auto parameters = request.decodeParameters<WebViewRequest>();
    if (!URL::parse(parameters.url)) {
      logError(kSource, "open(_:)",
               "Error in open WebViewRequest: " + std::string(describe(GeneralError::inputInvalid)));
      request.reject(GeneralError::inputInvalid);
      return;
    }
    auto controller = ModalWebViewController::create(
        parameters.url, parameters.regex,
        {boundedCast(parameters.width, 1, kLargestWindowSide), boundedCast(parameters.height, 1, kLargestWindowSide)},
        [request](std::optional<std::string> url, std::optional<GeneralError> error) {
          if (error) {
            const auto text = "Error in open WebViewRequest: " + std::string(describe(*error));
            // The user closing the window is a choice, not a fault.
            if (*error == GeneralError::httpCancelled) {
              logInfo(kSource, "open(_:)", text);
            } else {
              logError(kSource, "open(_:)", text);
            }
            // noError fulfils with no value; every other error, cancellation included, rejects
            // with its code.
            if (*error == GeneralError::noError) return request.fulfill();
            return request.reject(*error);
          }
          logDebug(kSource, "open(_:)", "Success response: " + url.value_or(""));
          // A success without a URL fulfils with an empty string.
          request.fulfill(url.value_or(""));
        });
    // Set even when create gives null, which leaves no current controller, as close does.
    ModalWebViewController::setCurrent(controller);
    if (controller) controller->show();
  });
  addFunction("close", [](WebRequest) { ModalWebViewController::setCurrent(nullptr); });
}

}  // namespace atelier
