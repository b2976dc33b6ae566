#include "support/bridge_harness.h"

#include "core/main_queue.h"

#include <algorithm>

namespace atelier::test {
namespace {
const std::string kAnswerPrefix = "__bridge.callBackWithID(\"";
const std::string kRemovalPrefix = "__bridge.removeCallBackWithID(\"";
}  // namespace

BridgeHarness::BridgeHarness(std::vector<std::shared_ptr<WebObject>> webobjects) : handler_(std::move(webobjects)) {
  handler_.setWebview(page_);
}

void BridgeHarness::send(const std::string& name, const std::optional<std::string>& parameters, const Ids& ids) {
  nlohmann::json body = {{"name", name}};
  if (parameters) body["parameters"] = *parameters;
  if (!ids.success.empty()) body["success"] = std::string(ids.success);
  if (!ids.failure.empty()) body["failure"] = std::string(ids.failure);
  if (!ids.extra.empty()) body["extraCallback"] = std::string(ids.extra);
  handler_.userContentController(body);
}

BridgeHarness::Statements BridgeHarness::call(const std::string& name, const std::optional<std::string>& parameters,
                                              const Ids& ids) {
  send(name, parameters, ids);
  return page_->take();
}

BridgeHarness::Statements BridgeHarness::awaitUntil(const std::function<bool(const Statements&)>& done,
                                                    double seconds) {
  MainQueue::runUntil([&] { return done(page_->statements()); }, seconds);
  return page_->take();
}

BridgeHarness::Statements BridgeHarness::awaitAnswers(size_t count, double seconds) {
  return awaitUntil([count](const Statements& statements) { return countOf(statements, isAnswer) >= count; },
                    seconds);
}

std::string BridgeHarness::answer(const std::string& id, const std::optional<std::string>& payload) {
  return kAnswerPrefix + id + "\"" + (payload ? ", " + *payload : "") + ")";
}

std::string BridgeHarness::removal(const std::string& id) { return kRemovalPrefix + id + "\")"; }

bool BridgeHarness::isAnswer(const std::string& statement) { return statement.starts_with(kAnswerPrefix); }

bool BridgeHarness::isRemoval(const std::string& statement) { return statement.starts_with(kRemovalPrefix); }

bool BridgeHarness::isAnswerTo(const std::string& statement, const std::string& id) {
  return statement.starts_with(kAnswerPrefix + id + "\"");
}

BridgeHarness::Statements BridgeHarness::withoutRemovals(const Statements& statements) {
  Statements kept;
  std::ranges::copy_if(statements, std::back_inserter(kept), [](const auto& s) { return !isRemoval(s); });
  return kept;
}

size_t BridgeHarness::countOf(const Statements& statements, const std::function<bool(const std::string&)>& kind) {
  return static_cast<size_t>(std::ranges::count_if(statements, kind));
}

std::vector<BridgeHarness::Answer> BridgeHarness::answersIn(const Statements& statements) {
  std::vector<Answer> answers;
  for (const auto& statement : statements) {
    if (!isAnswer(statement) || !statement.ends_with(")")) continue;
    auto idEnd = statement.find('"', kAnswerPrefix.size());
    if (idEnd == std::string::npos) continue;
    Answer found{statement.substr(kAnswerPrefix.size(), idEnd - kAnswerPrefix.size()), ""};
    auto rest = statement.substr(idEnd + 1, statement.size() - idEnd - 2);  // ", payload" or nothing
    if (rest.starts_with(", ")) found.payload = rest.substr(2);
    answers.push_back(std::move(found));
  }
  return answers;
}

}  // namespace atelier::test
