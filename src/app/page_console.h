#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace atelier {

// The page's console, as the console user script reports it: console.*
// calls, uncaught errors and unhandled rejections, each with file and line.
// In development mode every level goes to the log and to standard error;
// otherwise only warnings and errors go to the log, each cut to maxBytes and
// at most perMinute of them a minute, so a noisy page cannot flood the disk.
// Main thread.
class PageConsole {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  struct Options {
    bool development = false;
    size_t maxBytes = 2048;
    size_t perMinute = 100;
    std::FILE* echo = stderr;  // development mode only
    Clock clock = [] { return std::chrono::steady_clock::now(); };
  };

  explicit PageConsole(Options options);
  // One report of the script: {"kind", "level", "text", "file", "line", "column"}.
  void receive(const nlohmann::json& message);

  // The names the web view is configured with.
  static constexpr const char* kWorld = "atelier-console";
  static constexpr const char* kHandler = "atelierConsole";
  // The user script, run in its own world at document start.
  static std::string userScript();

 private:
  bool admit();

  Options options_;
  std::chrono::steady_clock::time_point windowStart_{};
  size_t inWindow_ = 0;
  size_t dropped_ = 0;
};

}  // namespace atelier
