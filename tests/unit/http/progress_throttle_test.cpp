#include "http/progress_throttle.h"

#include <gtest/gtest.h>

#include <vector>

namespace atelier::test {
namespace {

using namespace std::chrono_literals;

TEST(ProgressThrottleTest, PassesAStepPerIntervalAndAlwaysTheLast) {
  struct Offer {
    int milliseconds;
    int64_t done;
    int64_t total;
    bool passed;
  };
  const std::vector<Offer> offers = {
      {0, 0, 100, true},      // the first step
      {10, 5, 100, false},    // too soon
      {50, 9, 100, false},    // too soon
      {100, 20, 100, true},   // an interval after the last one passed
      {150, 20, 100, false},  // the same step again
      {260, 20, 100, false},  // nothing new, however late
      {270, 30, 100, true},
      {280, 100, 100, true},  // the last step, however soon
      {290, 100, 100, false},
  };
  ProgressThrottle throttle;
  ProgressThrottle::Clock::time_point start{};
  for (const auto& offer : offers) {
    SCOPED_TRACE(offer.milliseconds);
    EXPECT_EQ(throttle.offer(start + std::chrono::milliseconds(offer.milliseconds), {offer.done, offer.total}),
              offer.passed);
  }
  EXPECT_EQ(throttle.finalStep(), std::nullopt);
}

TEST(ProgressThrottleTest, FinalStepGivesWhatWasHeldBackOnce) {
  ProgressThrottle throttle;
  ProgressThrottle::Clock::time_point start{};
  EXPECT_TRUE(throttle.offer(start, {1, 0}));
  EXPECT_FALSE(throttle.offer(start + 1ms, {7, 0}));  // total unknown: not known to be the last
  auto last = throttle.finalStep();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->done, 7);
  EXPECT_EQ(throttle.finalStep(), std::nullopt);
}

}  // namespace
}  // namespace atelier::test
