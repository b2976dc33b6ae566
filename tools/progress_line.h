#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace atelier::tools {

// One line of progress ("120/5000 files, 1.2/40.0 MB") rewritten in place on
// a terminal, at most ten times a second; silent when the stream is not a
// terminal. One thread.
class ProgressLine {
 public:
  explicit ProgressLine(std::FILE* stream);
  bool enabled() const { return enabled_; }
  void show(size_t files, size_t totalFiles, uint64_t bytes, uint64_t totalBytes);
  // Ends the line (when one was shown).
  void finish();

 private:
  std::FILE* stream_;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace atelier::tools
