#include "bridge/message_handler.h"

#include "bridge/dealloc_block_container.h"
#include "core/bounded_json.h"
#include "core/fatal.h"
#include "core/logging.h"
#include "core/main_queue.h"
#include "core/text_helpers.h"

#include <array>
#include <utility>
#include <vector>

namespace atelier {
namespace {

constexpr const char* kSource = "Webview Communication/MessageHandler";
constexpr const char* kFunction = "userContentController(_:didReceive:)";

std::optional<std::string> stringMember(const nlohmann::json& body, const char* key) {
  auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Ids come from the page's wrapper and never need it, but a stray quote or
// line break must not break the statement (or the batch it travels in).
std::string quotedId(const std::string& callbackId) {
  std::string quoted = "\"";
  for (char c : callbackId) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      default: quoted += c;
    }
  }
  return quoted + "\"";
}

std::string callbackStatement(const std::string& callbackId, const std::optional<std::string>& payload) {
  std::string statement = "__bridge.callBackWithID(" + quotedId(callbackId);
  if (payload) {
    statement += ", ";
    statement += *payload;
  }
  statement += ")";
  return statement;
}

// The removal statements of one request's ids. Its guards add them as they
// go; whatever the last answer did not take along is sent on its own, in one
// evaluation, when the last guard is gone.
class PendingRemovals {
 public:
  explicit PendingRemovals(std::shared_ptr<ScriptTarget> target) : target_(std::move(target)) {}
  ~PendingRemovals() {
    if (statements_.empty()) return;
    target_->send([target = target_, statements = std::move(statements_)] { target->evaluate(statements); });
  }
  PendingRemovals(const PendingRemovals&) = delete;
  PendingRemovals& operator=(const PendingRemovals&) = delete;

  void add(std::string statement) { statements_.push_back(std::move(statement)); }
  std::vector<std::string> take() { return std::exchange(statements_, {}); }

 private:
  std::shared_ptr<ScriptTarget> target_;
  std::vector<std::string> statements_;
};

// What a request's callbackHandler holds. The guards go first, so their
// removals are collected before the pending ones are sent.
struct AnswerState {
  std::shared_ptr<PendingRemovals> removals;
  std::vector<std::shared_ptr<DeallocBlockContainer>> guards;
};

}  // namespace

void ScriptTarget::setWebview(std::weak_ptr<JSScriptHandler> webview) {
  std::lock_guard lock(mutex_);
  webview_ = std::move(webview);
}

void ScriptTarget::evaluate(const std::vector<std::string>& statements) {
  std::shared_ptr<JSScriptHandler> webview;
  {
    std::lock_guard lock(mutex_);
    webview = webview_.lock();
  }
  if (webview) webview->evaluateStatements(statements);
}

void ScriptTarget::send(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // A call being dispatched flushes when it returns: no main-queue turn needed.
    if (flushQueued_ || callsInProgress_ > 0) return;
    flushQueued_ = true;
  }
  MainQueue::post([self = shared_from_this()] {
    {
      std::lock_guard lock(self->mutex_);
      self->flushQueued_ = false;
    }
    self->flush();
  });
}

void ScriptTarget::beginCall() {
  std::lock_guard lock(mutex_);
  ++callsInProgress_;
}

void ScriptTarget::endCall() {
  {
    std::lock_guard lock(mutex_);
    --callsInProgress_;
  }
  flush();
}

void ScriptTarget::flush() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Outside the lock: a task lets go of guards, which queue their removals.
    task();
  }
}

MessageHandler::MessageHandler(std::vector<std::shared_ptr<WebObject>> webobjects) {
  for (auto& object : webobjects) {
    auto name = object->name();
    if (!webobjects_.emplace(name, std::move(object)).second) {
      fatalError("Duplicate web object name: " + name);
    }
    order_.push_back(name);
  }
}

void MessageHandler::setWebview(std::weak_ptr<JSScriptHandler> webview) { target_->setWebview(std::move(webview)); }

std::shared_ptr<WebObject> MessageHandler::webObject(const std::string& name) const {
  auto found = webobjects_.find(name);
  return found == webobjects_.end() ? nullptr : found->second;
}

std::vector<std::string> MessageHandler::webObjectNames() const { return order_; }

WebRequest MessageHandler::makeRequest(const nlohmann::json& body) const {
  WebRequest request;
  request.data = stringMember(body, "parameters");
  request.successCallbackId = stringMember(body, "success");
  request.failureCallbackId = stringMember(body, "failure");
  request.extraCallbackId = stringMember(body, "extraCallback");

  // One guard per id: when the last copy of the request goes, the page drops the id.
  auto state = std::make_shared<AnswerState>();
  state->removals = std::make_shared<PendingRemovals>(target_);
  for (const auto* id : {&request.successCallbackId, &request.failureCallbackId, &request.extraCallbackId}) {
    if (!*id) continue;
    state->guards.push_back(std::make_shared<DeallocBlockContainer>(
        [removals = state->removals, callbackId = **id] {
          removals->add("__bridge.removeCallBackWithID(" + quotedId(callbackId) + ")");
        }));
  }

  request.callbackHandler = [target = target_, state = std::move(state)](const std::string& callbackId,
                                                                        std::optional<std::string> payload) {
    // The task holds the guards, so removals always come after this callback.
    target->send([target, state, statement = callbackStatement(callbackId, payload)]() mutable {
      std::vector<std::string> script{std::move(statement)};
      // When no request and no other answer holds the guards, this is the
      // last answer and its removals travel in the same evaluation. Either
      // way the guards are let go now, not when the queue's batch ends, so
      // that a later answer can find itself the last.
      auto removals = state->removals;
      bool last = state.use_count() == 1;
      state.reset();
      if (last) {
        for (auto& removal : removals->take()) script.push_back(std::move(removal));
      }
      target->evaluate(script);
    });
  };
  return request;
}

void MessageHandler::userContentController(std::string_view text) {
  // Refused before parsing: nothing of a body deeper than the bound is built.
  auto body = textNestsDeeperThan(text, kMaxJSONDepth) ? nlohmann::json(nlohmann::json::value_t::discarded)
                                                       : nlohmann::json::parse(text, nullptr, false);
  if (body.is_discarded()) {
    logError(kSource, kFunction, "Invalid input format for message: " + logText(text));
    return;
  }
  userContentController(body);
}

void MessageHandler::userContentController(const nlohmann::json& body) {
  target_->beginCall();
  dispatch(body);
  // The request is gone: an answer sent during the call carries its removals,
  // and goes out now rather than a main-loop turn later (a round trip's worth
  // of latency for the page's awaited calls).
  target_->endCall();
}

void MessageHandler::dispatch(const nlohmann::json& body) {
  // Page text reaches the log only through logText/logJSON: cut, escaped, and
  // (for a structure) written without recursion.
  auto name = body.is_object() && !nestsDeeperThan(body, kMaxJSONDepth) ? stringMember(body, "name") : std::nullopt;
  if (!name) {
    logError(kSource, kFunction, "Invalid input format for message: " + logJSON(body));
    return;
  }
  auto dot = name->find('.');
  if (dot == std::string::npos || name->find('.', dot + 1) != std::string::npos) {
    logError(kSource, kFunction, "Invalid number of components in call " + logText(*name));
    return;
  }

  WebRequest request = makeRequest(body);

  auto object = webObject(name->substr(0, dot));
  if (!object) {
    logError(kSource, kFunction, "WebObject not found for name: " + logText(*name));
    return;
  }
  const auto& table = object->functionTable();
  auto function = table.find(name->substr(dot + 1));
  if (function == table.end()) {
    logError(kSource, kFunction, "Function not found for name " + logText(*name));
    return;
  }

  std::string failure;
  try {
    function->second(request);
    return;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown error";
  }
  request.reject(GeneralError::inputInvalid);
  logError(kSource, kFunction, "Error when calling webobject " + *name + ": " + logText(failure));
}

}  // namespace atelier
