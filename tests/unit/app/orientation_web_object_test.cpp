/*
 * Checks the orientation web object's answers through a BridgeHarness: locking and reading the
 * type are unsupported and fail with code 1 while logging the source and function the log lines
 * carry, unlocking answers nothing, and a lock without its mask fails with code 12.
 */
#include "app/orientation_web_object.h"
#include "support/bridge_harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace atelier::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class OrientationTest : public ::testing::Test {
 protected:
  // Only a failure id, so each answer here must come on "f"; empty ids get no removal statement.
  static constexpr BridgeHarness::Ids kFailureOnly{.success = "", .failure = "f", .extra = ""};
  BridgeHarness bridge{{std::make_shared<OrientationWebObject>()}};
};

TEST_F(OrientationTest, LockAndTypeAnswerNotAvailable) {
  {
    LogCapture log;
    EXPECT_THAT(bridge.call("orientation.lock", "\"landscape\"", kFailureOnly),
                ElementsAre("__bridge.callBackWithID(\"f\", 1)", "__bridge.removeCallBackWithID(\"f\")"));
    EXPECT_THAT(log.texts(), ElementsAre("Not implemented for OS X"));
    // The log line carries a fixed source path and function signature, checked as given.
    EXPECT_STREQ(log.lines()[0].source, "Orientation/OrientationManager-OSX");
    EXPECT_STREQ(log.lines()[0].function, "lock(maskString:success:error:)");
  }
  {
    LogCapture log;
    EXPECT_THAT(bridge.call("orientation.type", std::nullopt, kFailureOnly),
                ElementsAre("__bridge.callBackWithID(\"f\", 1)", "__bridge.removeCallBackWithID(\"f\")"));
    // Reading the type logs the same unsupported message first, then its own error line from the
    // web object.
    EXPECT_THAT(log.texts(), ElementsAre("Not implemented for OS X", "Error getting orientation type: defaultError"));
    EXPECT_STREQ(log.lines()[1].source, "Webview Communication/Web Objects/OrientationWebObject");
  }
}

TEST_F(OrientationTest, UnlockAnswersNothingAndLockNeedsItsMask) {
  // Unlock sends only its success id's removal, with no answer.
  EXPECT_THAT(bridge.call("orientation.unlock", std::nullopt, {.success = "s", .failure = "", .extra = ""}),
              ElementsAre("__bridge.removeCallBackWithID(\"s\")"));
  LogCapture log;
  EXPECT_THAT(bridge.call("orientation.lock", std::nullopt, kFailureOnly),
              ElementsAre("__bridge.callBackWithID(\"f\", 12)", "__bridge.removeCallBackWithID(\"f\")"));
  EXPECT_THAT(log.texts(), ElementsAre("Error when calling webobject orientation.lock: parametersMissing"));
}

}  // namespace
}  // namespace atelier::test
