/*
 * offer records every step as the newest and decides whether to pass it on; finalStep later
 * flushes a newest step that was held back.
 */
#include "http/progress_throttle.h"

namespace atelier {

bool ProgressThrottle::offer(Clock::time_point now, Step step) {
  newest_ = step;
  if (passed_ == step) return false;
  // A step with total 0 is never the last, so transfers of unknown size stay throttled to the end.
  bool last = step.total > 0 && step.done == step.total;
  if (!last && lastTime_ && now - *lastTime_ < interval_) return false;
  lastTime_ = now;
  passed_ = step;
  return true;
}

std::optional<ProgressThrottle::Step> ProgressThrottle::finalStep() {
  if (!newest_ || newest_ == passed_) return std::nullopt;
  passed_ = newest_;
  return newest_;
}

}  // namespace atelier
