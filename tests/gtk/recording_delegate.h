#pragma once

#include "platform/web_view.h"

#include <string>
#include <utility>
#include <vector>

namespace atelier::test {

// Records what a web view tells the application; refuses responses above 400
// as the modal web view does, and answers dialogs as a user would.
class RecordingDelegate : public platform::WebViewDelegate {
 public:
  void didFinishNavigation() override { ++finished; }
  bool decidePolicyForNavigationResponse(const platform::NavigationResponse& response) override {
    responses.emplace_back(response.url, response.httpStatusCode.value_or(0));
    return response.httpStatusCode.value_or(0) <= 400;  // as the modal web view decides
  }
  void webProcessDidTerminate(platform::WebProcessTermination reason) override { terminations.push_back(reason); }
  void runAlertPanel(const std::string& message) override { dialogs.push_back("alert " + message); }
  bool runConfirmPanel(const std::string& message) override {
    dialogs.push_back("confirm " + message);
    return true;
  }
  std::optional<std::string> runPromptPanel(const std::string& message, const std::string& defaultText) override {
    dialogs.push_back("prompt " + message + " [" + defaultText + "]");
    return "Summer";
  }
  std::optional<std::vector<std::string>> runOpenPanel(const platform::OpenPanelOptions&) override { return {}; }

  int finished = 0;
  std::vector<std::pair<std::string, int>> responses;
  std::vector<platform::WebProcessTermination> terminations;
  std::vector<std::string> dialogs;
};

}  // namespace atelier::test
