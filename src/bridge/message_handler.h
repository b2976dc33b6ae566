#pragma once

#include "bridge/js_script_handler.h"
#include "bridge/web_object.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace atelier {

// Where answers are evaluated: a weak link to the web view, shared with every
// pending request so that late answers never keep the web view alive, and the
// queue of answers not evaluated yet, in the order they were sent.
class ScriptTarget : public std::enable_shared_from_this<ScriptTarget> {
 public:
  void setWebview(std::weak_ptr<JSScriptHandler> webview);
  // One evaluation of the statements, in order. On the main thread; dropped
  // when the web view is gone.
  void evaluate(const std::vector<std::string>& statements);
  // Queues an answer's task. Safe from any thread; the task runs on the main
  // thread, from the main queue or from an earlier flush(), never inside send().
  void send(std::function<void()> task);
  // Runs the queued tasks now, in order. On the main thread.
  void flush();
  // Around the dispatch of one page call (main thread): what is sent
  // meanwhile waits for endCall(), which flushes.
  void beginCall();
  void endCall();

 private:
  std::mutex mutex_;
  std::weak_ptr<JSScriptHandler> webview_;
  std::deque<std::function<void()>> tasks_;
  bool flushQueued_ = false;
  int callsInProgress_ = 0;
};

// Splits each message posted to "allMessages" into web object and function,
// builds the WebRequest and calls the function on the main thread.
class MessageHandler {
 public:
  // A duplicate web-object name stops the process.
  explicit MessageHandler(std::vector<std::shared_ptr<WebObject>> webobjects);

  void setWebview(std::weak_ptr<JSScriptHandler> webview);
  // The posted message body, as JSON; refused (logged) when it nests deeper
  // than kMaxJSONDepth levels. On the main thread. Answers the function sent
  // while it ran are evaluated when it has returned, before this returns.
  void userContentController(const nlohmann::json& body);
  // The same from the body's JSON text, whose nesting is checked before it
  // is parsed.
  void userContentController(std::string_view text);

  std::shared_ptr<WebObject> webObject(const std::string& name) const;
  std::vector<std::string> webObjectNames() const;

 private:
  WebRequest makeRequest(const nlohmann::json& body) const;
  void dispatch(const nlohmann::json& body);

  std::vector<std::string> order_;
  std::unordered_map<std::string, std::shared_ptr<WebObject>> webobjects_;
  std::shared_ptr<ScriptTarget> target_ = std::make_shared<ScriptTarget>();
};

}  // namespace atelier
