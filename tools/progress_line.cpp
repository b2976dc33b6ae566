/*
 * Writes a status line led by a carriage return to a terminal stream. It redraws at most every 100
 * ms, except for the final count, which always draws. finish adds the newline that a drawn line
 * lacks.
 */
#include "progress_line.h"

#include <unistd.h>

namespace atelier::tools {

ProgressLine::ProgressLine(std::FILE* stream) : stream_(stream), enabled_(::isatty(::fileno(stream)) == 1) {}

void ProgressLine::show(size_t files, size_t totalFiles, uint64_t bytes, uint64_t totalBytes) {
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  if (files != totalFiles && shown_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  shown_ = true;
  // Decimal megabytes.
  constexpr double kMB = 1e6;
  std::fprintf(stream_, "\r%zu/%zu files, %.1f/%.1f MB", files, totalFiles, static_cast<double>(bytes) / kMB,
               static_cast<double>(totalBytes) / kMB);
  std::fflush(stream_);
}

void ProgressLine::finish() {
  if (shown_) std::fputc('\n', stream_);
  shown_ = false;
}

}  // namespace atelier::tools
