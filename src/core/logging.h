#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace atelier {

// Level flags; the process-wide level is a mask of them.
enum LogFlag : int {
  kLogError = 1,
  kLogWarning = 2,
  kLogInfo = 4,
  kLogDebug = 8,
  kLogVerbose = 16,
};

// One emitted line as observers see it: the text as the call site gave it.
struct LogLine {
  int flag;
  std::string text;
  const char* source;    // path-like source text, e.g. "Webview Communication/MessageHandler"
  const char* function;  // signature text, e.g. "userContentController(_:didReceive:)"
  int line;
};

struct LogSetup {
  bool systemLog = true;
  // Where the daily rolling files go; nothing means the user's state directory.
  std::optional<std::filesystem::path> fileDirectory;
  bool fileLog = true;
  // One file per day, this many kept, each cut off at this size (70 MB in all).
  std::uint16_t maxFiles = 7;
  std::size_t maxFileBytes = 10 * 1024 * 1024;
  // Lines written asynchronously reach the file at the latest after this long.
  std::chrono::milliseconds flushInterval = std::chrono::seconds(3);
};

// The longest text one line carries; longer texts are cut (see logText).
inline constexpr std::size_t kLogLineLimit = 8192;

// The process-wide log. Every call is safe from any thread; observers are
// called on the writing thread, before the line reaches the outputs.
class Log {
 public:
  // Installs the outputs and the level rule, then writes "Logging On".
  static void setup(const LogSetup& options = {});
  // Source and function must be static texts (they are kept by the async writer).
  // The outputs get the text as logText makes it: control characters
  // escaped, at most kLogLineLimit bytes, so no text forges or floods lines.
  static void write(int flag, std::string_view text, const char* source, const char* function, int line);
  static int level();
  static void setLevel(int mask);
  // The mask the rule gives: 15 while a debugger traces us, else 3, raised by
  // ATELIER_LOG_LEVEL; verbose is never part of it.
  static int levelForProcess();
  static bool isTracedByDebugger();
  static void flush();

  using Observer = std::function<void(const LogLine&)>;
  static int addObserver(Observer observer);
  static void removeObserver(int token);

  static std::optional<std::filesystem::path> currentLogFile();
};

// logError(source, function, text): the call site's line is filled in.
template <int Flag>
struct LogAt {
  void operator()(const char* source, const char* function, std::string_view text,
                  std::source_location where = std::source_location::current()) const {
    Log::write(Flag, text, source, function, static_cast<int>(where.line()));
  }
};
inline constexpr LogAt<kLogError> logError;
inline constexpr LogAt<kLogWarning> logWarning;
inline constexpr LogAt<kLogInfo> logInfo;
inline constexpr LogAt<kLogDebug> logDebug;
inline constexpr LogAt<kLogVerbose> logVerbose;

}  // namespace atelier
