#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace atelier {

// One script running the statements in order, each even when one before it
// throws (as separate evaluations would).
std::string scriptOfStatements(const std::vector<std::string>& statements);

// Something that evaluates script text in the page (the web view manager in
// the app, a recorder in tests). Called on the main thread.
class JSScriptHandler {
 public:
  using Completion = std::function<void(std::optional<nlohmann::json> result)>;
  virtual ~JSScriptHandler() = default;
  virtual void evaluateScript(const std::string& script, Completion completion) = 0;
  // The statements of one bridge answer, in one evaluation whose result
  // nobody waits for.
  virtual void evaluateStatements(const std::vector<std::string>& statements) {
    evaluateScript(scriptOfStatements(statements), nullptr);
  }
};

}  // namespace atelier
