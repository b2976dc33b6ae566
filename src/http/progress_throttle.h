#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace atelier {

// Thins a stream of progress steps to what a progress bar needs: a step is
// passed on when it differs from the last one passed on and either the
// interval has gone by since then or it is the last step (done == total).
// finalStep() gives the newest step when it was held back, for the end of
// the transfer. Not thread-safe: one per transfer, on one thread.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  struct Step {
    int64_t done = 0;
    int64_t total = 0;
    bool operator==(const Step&) const = default;
  };

  explicit ProgressThrottle(Clock::duration interval = std::chrono::milliseconds(100)) : interval_(interval) {}
  bool offer(Clock::time_point now, Step step);
  std::optional<Step> finalStep();

 private:
  Clock::duration interval_;
  std::optional<Clock::time_point> lastTime_;
  std::optional<Step> passed_;
  std::optional<Step> newest_;
};

}  // namespace atelier
