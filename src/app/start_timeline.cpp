/*
 * A function-local optional keeps the process start; enable sets it, and until then mark prints
 * nothing.
 */
#include "app/start_timeline.h"

#include <cstdio>
#include <optional>

namespace atelier::start_timeline {
namespace {

std::optional<std::chrono::steady_clock::time_point>& started() {
  static std::optional<std::chrono::steady_clock::time_point> start;
  return start;
}

}  // namespace

void enable(std::chrono::steady_clock::time_point processStart) { started() = processStart; }

void mark(const char* moment) {
  if (!started()) return;
  auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - *started()).count();
  std::printf("start: %s after %.1f ms\n", moment, elapsed);
  // Flushed so each line is written at once, even to a pipe.
  std::fflush(stdout);
}

}  // namespace atelier::start_timeline
