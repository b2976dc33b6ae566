#pragma once

#include "bridge/message_handler.h"
#include "support/test_environment.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace atelier::test {

// The callback ids a call carries; an empty one is not sent.
struct CallbackIds {
  std::string_view success = "s";
  std::string_view failure = "f";
  std::string_view extra = "x";
};

// The page side of the bridge for tests: a message handler over the web
// objects under test and a recording page. It sends calls the way the
// page's wrapper does and hands back what the page was told. Main thread.
class BridgeHarness {
 public:
  using Ids = CallbackIds;
  // One answer the page received: the callback id and the payload text.
  struct Answer {
    std::string id;
    std::string payload;
    bool operator==(const Answer&) const = default;
  };
  using Statements = std::vector<std::string>;

  explicit BridgeHarness(std::vector<std::shared_ptr<WebObject>> webobjects);

  // Sends `name` ("object.function") with the parameters text, if any.
  void send(const std::string& name, const std::optional<std::string>& parameters, const Ids& ids = {});
  // Sends, then hands over what the page got once the main queue ran idle.
  Statements call(const std::string& name, const std::optional<std::string>& parameters, const Ids& ids = {});
  // Runs the main queue until `done` holds for everything the page got
  // since the last take (or `seconds` pass), and hands that over.
  Statements awaitUntil(const std::function<bool(const Statements&)>& done, double seconds = 20);
  // Runs the main queue until the page got `count` answers (removals aside).
  Statements awaitAnswers(size_t count, double seconds = 20);

  static std::string answer(const std::string& id, const std::optional<std::string>& payload = std::nullopt);
  static std::string removal(const std::string& id);
  static bool isAnswer(const std::string& statement);
  static bool isRemoval(const std::string& statement);
  static bool isAnswerTo(const std::string& statement, const std::string& id);
  static Statements withoutRemovals(const Statements& statements);
  static size_t countOf(const Statements& statements, const std::function<bool(const std::string&)>& kind);
  static std::vector<Answer> answersIn(const Statements& statements);

  MessageHandler& handler() { return handler_; }
  RecordingWebview& page() { return *page_; }

 private:
  std::shared_ptr<RecordingWebview> page_ = std::make_shared<RecordingWebview>();
  MessageHandler handler_;
};

}  // namespace atelier::test
