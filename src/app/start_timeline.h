#pragma once

#include <chrono>

namespace atelier::start_timeline {

// Moments of the start-up, written to standard output as
// "start: <moment> after <ms> ms" while enabled (--print-load-time), so the
// start-up benchmark can tell where the time goes. Main thread only.
void enable(std::chrono::steady_clock::time_point processStart);
void mark(const char* moment);

}  // namespace atelier::start_timeline
