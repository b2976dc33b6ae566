/*
 * Exercises the message handler that turns page messages into calls on named web objects and
 * answers them through callback ids. A message names "object.function" and may carry success,
 * failure and extraCallback ids. The handler finds the object and function and calls it with a
 * WebRequest. The request's fulfill, reject or handleAdditional produce callBackWithID statements,
 * and removeCallBackWithID for every id follows once the last copy of the request is gone. The
 * tests check malformed and oversized input, the order and grouping of answers into evaluations,
 * escaping, and answers that arrive after the page is gone.
 */
#include "bridge/message_handler.h"
#include "core/bounded_json.h"
#include "core/main_queue.h"
#include "core/work_pool.h"
#include "support/test_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

namespace atelier {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::LogCapture;
using test::RecordingWebview;

// A probe object named "probe" whose functions each answer in one way: fulfil with a value or with
// nothing, throw, decode parameters, reject, return an object, keep the request for later, or
// count a decoded structure.
class ProbeWebObject : public WebObject {
 public:
  explicit ProbeWebObject(RecordingWebview& page) : WebObject("probe") {
    addFunction("fulfillTrue", [&page, this](WebRequest request) {
      request.fulfill(true);
      // Records whether any statement reached the page while the handler was still running; tests
      // expect false, because answers go out only after the call returns.
      evaluatedDuringCall = !page.statements().empty();
    });
    addFunction("fulfillEmpty", [](WebRequest request) { request.fulfill(); });
    addFunction("fails", [](WebRequest) { throw GeneralErrorException(GeneralError::fileNotFound); });
    addFunction("decodes", [](WebRequest request) { request.fulfill(request.decodeParameters<int64_t>()); });
    addFunction("rejects", [](WebRequest request) { request.reject(GeneralError::fileNotFound); });
    addFunction("object", [](WebRequest request) { request.fulfill(nlohmann::json{{"path", "a/b"}, {"n", 2.0}}); });
    // Keeping a copy of the request keeps its callback ids registered, so their removal waits
    // until the vector is cleared.
    addFunction("keep", [this](WebRequest request) { kept.push_back(std::move(request)); });
    addFunction("structure", [](WebRequest request) {
      request.fulfill(static_cast<int64_t>(request.decodeParameters<nlohmann::json>().size()));
    });
  }
  bool evaluatedDuringCall = false;
  std::vector<WebRequest> kept;
};

class DispatcherTest : public ::testing::Test {
 protected:
  // The probe needs the page at construction, so page is declared before probe and handler;
  // members initialise in declaration order.
  DispatcherTest() : probe(std::make_shared<ProbeWebObject>(*page)), handler({probe}) {
    handler.setWebview(page);
  }

  // Feeds one message to the handler and returns every statement the page received since the last
  // drain.
  std::vector<std::string> dispatch(const nlohmann::json& body) {
    handler.userContentController(body);
    return drain();
  }

  std::vector<std::string> drain() { return page->take(); }

  std::shared_ptr<RecordingWebview> page = std::make_shared<RecordingWebview>();
  std::shared_ptr<ProbeWebObject> probe;
  MessageHandler handler;
};

TEST_F(DispatcherTest, MalformedMessagesReachNothingAndAreLogged) {
  struct Case {
    nlohmann::json body;
    std::string logged;
  };
  // The cases are a non-object, an object without a name, a non-string name, and names that do not
  // split into exactly two non-empty parts around one dot.
  const std::vector<Case> cases = {
      {"just text", "Invalid input format for message: \"just text\""},
      {{{"success", "s1"}}, "Invalid input format for message: {\"success\":\"s1\"}"},
      {{{"name", 7}, {"success", "s1"}}, "Invalid input format for message: {\"name\":7,\"success\":\"s1\"}"},
      {{{"name", "probe"}, {"success", "s1"}}, "Invalid number of components in call probe"},
      {{{"name", "probe.fulfillTrue.x"}, {"success", "s1"}}, "Invalid number of components in call probe.fulfillTrue.x"},
      {{{"name", "probe..fulfillTrue"}, {"failure", "f1"}}, "Invalid number of components in call probe..fulfillTrue"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_THAT(dispatch(c.body), IsEmpty()) << c.body.dump();
    EXPECT_THAT(log.texts(), ElementsAre(c.logged));
    // Each failure gives one error-level line, tagged with the handler's source and function
    // names.
    EXPECT_EQ(log.lines().at(0).flag, kLogError);
    EXPECT_STREQ(log.lines().at(0).source, "Webview Communication/MessageHandler");
    EXPECT_STREQ(log.lines().at(0).function, "userContentController(_:didReceive:)");
  }
}

TEST_F(DispatcherTest, UnknownObjectOrFunctionRemovesEveryIdWithoutAnswer) {
  struct Case {
    std::string name;
    std::string logged;
  };
  for (const auto& c : std::vector<Case>{{"nobody.call", "WebObject not found for name: nobody.call"},
                                         {"probe.nothing", "Function not found for name probe.nothing"}}) {
    LogCapture log;
    // For an unknown object or function no answer is sent, but both ids are still removed, success
    // before failure.
    EXPECT_THAT(dispatch({{"name", c.name}, {"success", "s1"}, {"failure", "f1"}}),
                ElementsAre("__bridge.removeCallBackWithID(\"s1\")", "__bridge.removeCallBackWithID(\"f1\")"));
    EXPECT_THAT(log.texts(), ElementsAre(c.logged));
    // Without ids the page hears nothing at all.
    EXPECT_THAT(dispatch({{"name", c.name}}), IsEmpty());
  }
}

TEST_F(DispatcherTest, FailingHandlerIsAnsweredWith12BeforeTheRemovals) {
  LogCapture log;
  // A thrown error answers the failure id with 12 and then removes every id, the extraCallback id
  // last.
  EXPECT_THAT(dispatch({{"name", "probe.fails"}, {"success", "s1"}, {"failure", "f1"}, {"extraCallback", "x1"}}),
              ElementsAre("__bridge.callBackWithID(\"f1\", 12)", "__bridge.removeCallBackWithID(\"s1\")",
                          "__bridge.removeCallBackWithID(\"f1\")", "__bridge.removeCallBackWithID(\"x1\")"));
  EXPECT_THAT(log.texts(), ElementsAre("Error when calling webobject probe.fails: fileNotFound"));

  // A parameter that does not decode is a failure like any other.
  EXPECT_THAT(dispatch({{"name", "probe.decodes"}, {"failure", "f2"}}),
              ElementsAre("__bridge.callBackWithID(\"f2\", 12)", "__bridge.removeCallBackWithID(\"f2\")"));
}

TEST_F(DispatcherTest, AnswersComeAfterTheCallAndBeforeTheRemovals) {
  // The success answer comes first, then the removals in success, failure order.
  EXPECT_THAT(dispatch({{"name", "probe.fulfillTrue"}, {"success", "s1"}, {"failure", "f1"}}),
              ElementsAre("__bridge.callBackWithID(\"s1\", true)", "__bridge.removeCallBackWithID(\"s1\")",
                          "__bridge.removeCallBackWithID(\"f1\")"));
  EXPECT_FALSE(probe->evaluatedDuringCall);

  // A reject with fileNotFound answers the failure id with 100, which differs from the 12 sent for
  // a thrown error.
  EXPECT_THAT(dispatch({{"name", "probe.rejects"}, {"failure", "f1"}}),
              ElementsAre("__bridge.callBackWithID(\"f1\", 100)", "__bridge.removeCallBackWithID(\"f1\")"));
  // The parameter string "12" decodes to the integer 12, so parameters arrive as JSON text.
  EXPECT_THAT(dispatch({{"name", "probe.decodes"}, {"parameters", "12"}, {"success", "s1"}}),
              ElementsAre("__bridge.callBackWithID(\"s1\", 12)", "__bridge.removeCallBackWithID(\"s1\")"));
  // A structure arrives as an object literal, "/" escaped.
  EXPECT_THAT(dispatch({{"name", "probe.object"}, {"success", "s1"}}),
              ElementsAre("__bridge.callBackWithID(\"s1\", {\"n\":2,\"path\":\"a\\/b\"})",
                          "__bridge.removeCallBackWithID(\"s1\")"));
}

TEST_F(DispatcherTest, IdsAreQuotedSafely) {
  // An id that contains a quote, a backslash and a newline is written as a properly escaped string
  // literal in both the answer and the removal.
  EXPECT_THAT(dispatch({{"name", "probe.fulfillTrue"}, {"success", "a\"b\\c\nd"}}),
              ElementsAre(R"(__bridge.callBackWithID("a\"b\\c\nd", true))", R"(__bridge.removeCallBackWithID("a\"b\\c\nd"))"));
}

TEST_F(DispatcherTest, AnswerWithoutItsIdIsLoggedAndNotSent) {
  LogCapture log;
  // fulfill() without a value answers the success id; this message has only a failure id, so the
  // answer is logged as noCallbackRegistered and only the removal is sent.
  EXPECT_THAT(dispatch({{"name", "probe.fulfillEmpty"}, {"failure", "f1"}}),
              ElementsAre("__bridge.removeCallBackWithID(\"f1\")"));
  EXPECT_THAT(log.texts(), ElementsAre("Callback Error: noCallbackRegistered"));
  EXPECT_STREQ(log.lines().at(0).source, "Webview Communication/Web Objects/WebObject");
  EXPECT_STREQ(log.lines().at(0).function, "fulfill()");
}

TEST_F(DispatcherTest, KeptRequestKeepsItsIdsUntilTheLastCopyGoes) {
  // A kept request sends nothing yet: no answer, and no removals while any copy of it lives.
  EXPECT_THAT(dispatch({{"name", "probe.keep"}, {"success", "s1"}, {"extraCallback", "x1"}}), IsEmpty());
  ASSERT_EQ(probe->kept.size(), 1u);

  // Answers from pool threads arrive in order on the main queue.
  std::atomic<bool> done{false};
  SerialQueue queue("org.atelier.test");
  // A second copy goes to another queue; the ids stay registered while either copy exists.
  WebRequest copy = probe->kept.front();
  // Three extra answers and then a final fulfil, all from a background thread; the page must
  // receive them in the order they were sent.
  queue.async([copy, &done] {
    for (int i = 0; i < 3; ++i) copy.handleAdditional(static_cast<int64_t>(i));
    copy.fulfill(std::string("done"));
    done = true;
  });
  // Runs the main queue until the background task reports it is done, with a limit of 5.
  ASSERT_TRUE(MainQueue::runUntil([&] { return done.load(); }, 5));
  // Dropping this copy leaves only the one in probe->kept, so no removal is sent yet.
  copy = WebRequest{};
  EXPECT_THAT(drain(),
              ElementsAre("__bridge.callBackWithID(\"x1\", 0)", "__bridge.callBackWithID(\"x1\", 1)",
                          "__bridge.callBackWithID(\"x1\", 2)", "__bridge.callBackWithID(\"s1\", \"done\")"));

  // Clearing drops the last copy, which releases both ids.
  probe->kept.clear();
  EXPECT_THAT(drain(), ElementsAre("__bridge.removeCallBackWithID(\"s1\")", "__bridge.removeCallBackWithID(\"x1\")"));
}

TEST_F(DispatcherTest, EachAnswerIsOneEvaluationCarryingTheRemovalsItReleases) {
  using Evaluations = std::vector<std::vector<std::string>>;
  const std::string s1 = "__bridge.removeCallBackWithID(\"s1\")", f1 = "__bridge.removeCallBackWithID(\"f1\")",
                    x1 = "__bridge.removeCallBackWithID(\"x1\")";
  // This is a direct call without a drain, so page->evaluations() shows how the statements were
  // grouped into evaluations.
  handler.userContentController({{"name", "probe.fulfillTrue"}, {"success", "s1"}, {"failure", "f1"}});
  MainQueue::runUntilIdle();
  EXPECT_EQ(page->evaluations(), (Evaluations{{"__bridge.callBackWithID(\"s1\", true)", s1, f1}}));
  drain();

  // An unknown function produces one evaluation that holds only the two removals.
  handler.userContentController({{"name", "probe.nothing"}, {"success", "s1"}, {"failure", "f1"}});
  MainQueue::runUntilIdle();
  EXPECT_EQ(page->evaluations(), (Evaluations{{s1, f1}}));
  drain();

  // Answers queued before the request is dropped: one evaluation each, never
  // two answers together; only the last carries the removals.
  dispatch({{"name", "probe.keep"}, {"success", "s1"}, {"extraCallback", "x1"}});
  probe->kept.front().handleAdditional(static_cast<int64_t>(0));
  probe->kept.front().handleAdditional(static_cast<int64_t>(1));
  probe->kept.front().fulfill(true);
  // The copy is dropped before the queue runs, so the last queued answer carries the removals.
  probe->kept.clear();
  MainQueue::runUntilIdle();
  EXPECT_EQ(page->evaluations(), (Evaluations{{"__bridge.callBackWithID(\"x1\", 0)"},
                                              {"__bridge.callBackWithID(\"x1\", 1)"},
                                              {"__bridge.callBackWithID(\"s1\", true)", s1, x1}}));
  drain();

  // Dropped after its answers ran: the removals come alone, together.
  dispatch({{"name", "probe.keep"}, {"success", "s1"}, {"extraCallback", "x1"}});
  probe->kept.front().handleAdditional(static_cast<int64_t>(0));
  MainQueue::runUntilIdle();
  // This answer has already run, so the removals form an evaluation of their own.
  probe->kept.clear();
  MainQueue::runUntilIdle();
  EXPECT_EQ(page->evaluations(), (Evaluations{{"__bridge.callBackWithID(\"x1\", 0)"}, {s1, x1}}));
}

TEST_F(DispatcherTest, AnswersSentDuringTheCallGoOutAsItReturnsAfterEarlierOnes) {
  using Evaluations = std::vector<std::vector<std::string>>;
  dispatch({{"name", "probe.keep"}, {"success", "s1"}});
  probe->kept.front().fulfill(static_cast<int64_t>(1));  // queued, the main loop has not turned yet

  // The s1 answer queued earlier goes out before the answer this call produces, so answers keep
  // the order in which they were made.
  handler.userContentController({{"name", "probe.fulfillTrue"}, {"success", "s2"}, {"failure", "f2"}});
  EXPECT_FALSE(probe->evaluatedDuringCall);
  EXPECT_EQ(page->evaluations(),
            (Evaluations{{"__bridge.callBackWithID(\"s1\", 1)"},
                         {"__bridge.callBackWithID(\"s2\", true)", "__bridge.removeCallBackWithID(\"s2\")",
                          "__bridge.removeCallBackWithID(\"f2\")"}}));
  drain();

  // What the main queue still holds for the bridge has nothing left to send twice.
  probe->kept.clear();
  EXPECT_THAT(drain(), ElementsAre("__bridge.removeCallBackWithID(\"s1\")"));
}

TEST_F(DispatcherTest, AnswersAfterTheWebviewIsGoneAreDropped) {
  // The page counts into the test's own counter, so an evaluation reaching
  // it after it should be gone would still be seen.
  struct CountingPage : JSScriptHandler {
    explicit CountingPage(std::shared_ptr<int> count) : evaluations(std::move(count)) {}
    void evaluateScript(const std::string&, Completion) override { ++*evaluations; }
    void evaluateStatements(const std::vector<std::string>&) override { ++*evaluations; }
    std::shared_ptr<int> evaluations;
  };
  auto evaluations = std::make_shared<int>(0);
  auto counting = std::make_shared<CountingPage>(evaluations);
  // The weak pointer shows whether the handler keeps the page alive.
  std::weak_ptr<CountingPage> watched = counting;
  handler.setWebview(counting);
  dispatch({{"name", "probe.keep"}, {"success", "s1"}});
  counting.reset();
  EXPECT_TRUE(watched.expired()) << "the bridge must not keep the page alive";
  // The answer and the removals are produced after the page is gone; the counter must stay at
  // zero.
  probe->kept.front().fulfill(true);
  probe->kept.clear();
  MainQueue::runUntilIdle();
  EXPECT_EQ(*evaluations, 0);
}

// Builds depth opening brackets, then the inner text, then depth closing brackets; for example
// nested(2, "x") is "[[x]]".
std::string nested(size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST_F(DispatcherTest, DeepOrHugeMessagesAreRefusedWithAShortLogLine) {
  // 48000 levels, far deeper than the allowed depth, so the message is refused before any handler
  // runs.
  const auto deep = nested(48000);
  const std::string message = R"({"name":"probe.fulfillTrue","success":"s1","deep":)";
  struct Case {
    const char* note;
    std::string text;
    bool parsedFirst;    // reaches the handler as JSON (as the web view hands it over) or as text
    std::string logged;  // the start of the line; every line ends in the full size
  };
  // Text cases log the start of the raw text. JSON cases log the re-serialised form, whose keys
  // come out sorted, so the deep member is shown first. The malformed case pads with 10 << 20
  // spaces.
  const std::vector<Case> cases = {
      {"deep array as text", deep, false, "Invalid input format for message: [[[["},
      {"deep array as JSON", deep, true, "Invalid input format for message: [[[["},
      {"deep member as text", message + deep + "}", false, "Invalid input format for message: {\"name\":"},
      {"deep member as JSON", message + deep + "}", true, "Invalid input format for message: {\"deep\":[[[["},
      {"huge and malformed", "{\"name\":" + std::string(10 << 20, ' ') + "x", false,
       "Invalid input format for message: {\"name\":    "},
      {"huge name", R"({"name":")" + std::string(1 << 20, 'n') + R"("})", true,
       "Invalid number of components in call nnnn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    LogCapture log;
    if (c.parsedFirst) {
      handler.userContentController(nlohmann::json::parse(c.text));
    } else {
      handler.userContentController(std::string_view(c.text));
    }
    EXPECT_THAT(drain(), IsEmpty());
    auto texts = log.texts();
    // Each refused message gives exactly one log line. The line starts with the message prefix,
    // ends with the byte count, and stays within 4096 plus 100 characters however large the input
    // is.
    ASSERT_EQ(texts.size(), 1u);
    const auto& line = texts.front();
    EXPECT_THAT(line, ::testing::StartsWith(c.logged));
    EXPECT_THAT(line, ::testing::EndsWith(" bytes)"));
    EXPECT_LE(line.size(), 4096u + 100u);
  }
  // At the bound a message still goes through.
  EXPECT_THAT(dispatch(nlohmann::json::parse(message + nested(kMaxJSONDepth - 1) + "}")),
              ElementsAre("__bridge.callBackWithID(\"s1\", true)", "__bridge.removeCallBackWithID(\"s1\")"));
}

TEST_F(DispatcherTest, PageTextInLogLinesCannotBreakTheLine) {
  LogCapture log;
  // A newline in the name must appear escaped as "\n" in the log, so text from the page cannot
  // start a new log line.
  dispatch({{"name", "probe\n2024-01-01 E | forged"}});
  dispatch({{"name", "nobody.call\r\nx"}});
  EXPECT_THAT(log.texts(), ElementsAre("Invalid number of components in call probe\\n2024-01-01 E | forged",
                                       "WebObject not found for name: nobody.call\\r\\nx"));
}

TEST_F(DispatcherTest, DeepStructuredParametersFailWith12) {
  LogCapture log;
  // Deeply nested parameters are refused when they are decoded, failing the call with 12 and the
  // depth message; shallow ones decode normally, and [[1],[2]] gives size 2.
  EXPECT_THAT(dispatch({{"name", "probe.structure"}, {"parameters", nested(48000)}, {"failure", "f1"}}),
              ElementsAre("__bridge.callBackWithID(\"f1\", 12)", "__bridge.removeCallBackWithID(\"f1\")"));
  EXPECT_THAT(log.texts(),
              ElementsAre("Error when calling webobject probe.structure: parameters nested deeper than 512 levels"));
  EXPECT_THAT(dispatch({{"name", "probe.structure"}, {"parameters", "[[1],[2]]"}, {"success", "s1"}}),
              ElementsAre("__bridge.callBackWithID(\"s1\", 2)", "__bridge.removeCallBackWithID(\"s1\")"));
}

// Two objects with the same name make the handler constructor abort and name the duplicate.
TEST(DispatcherDeathTest, DuplicateWebObjectNamesStopTheProcess) {
  RecordingWebview page;
  EXPECT_DEATH(MessageHandler({std::make_shared<ProbeWebObject>(page), std::make_shared<ProbeWebObject>(page)}),
               "Duplicate web object name: probe");
}

}  // namespace
}  // namespace atelier
