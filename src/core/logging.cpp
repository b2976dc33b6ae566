/*
 * Sends each log call through the level mask, any observers and a line guard, then into one of two
 * spdlog loggers that share the same sinks: a synchronous one for errors and an asynchronous one
 * for everything else. setup() builds the sinks (the system log with its own formatter, and the
 * daily file), swaps both loggers in atomically and sets the mask from the process rule. A
 * background thread flushes the asynchronous logger at the configured interval until exit. All of
 * it lives in one object that is never destroyed.
 */
#include "core/logging.h"

#include "core/app_paths.h"
#include "core/log_file_sink.h"
#include "core/log_formatter.h"
#include "core/text_helpers.h"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/syslog_sink.h>
#include <spdlog/spdlog.h>

#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace atelier {
namespace {

// Verbose is left out, so levelForProcess never turns it on; only setLevel can.
constexpr int kSupportedMask = kLogError | kLogWarning | kLogInfo | kLogDebug;

// A combined mask or verbose falls to trace, like any value that is not one of the four single
// flags.
spdlog::level::level_enum spdLevel(int flag) {
  switch (flag) {
    case kLogError: return spdlog::level::err;
    case kLogWarning: return spdlog::level::warn;
    case kLogInfo: return spdlog::level::info;
    case kLogDebug: return spdlog::level::debug;
    default: return spdlog::level::trace;
  }
}

// Inverse of spdLevel for the system-log formatter; levels with no flag (critical, off) give 0.
int flagOf(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::err: return kLogError;
    case spdlog::level::warn: return kLogWarning;
    case spdlog::level::info: return kLogInfo;
    case spdlog::level::debug: return kLogDebug;
    case spdlog::level::trace: return kLogVerbose;
    default: return 0;
  }
}

// The system log gets "<letter> | <text>" only; syslog adds its own stamp.
class SystemLogFormatter final : public spdlog::formatter {
 public:
  // Only the flag and the raw payload are used, so spdlog's time, thread and source fields never
  // reach the system log.
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    auto line = LogFormatter::format(flagOf(msg.level), std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(line.data(), line.data() + line.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<SystemLogFormatter>(); }
};

// The mask is read on every line without a lock; the loggers are swapped with
// atomic_load/atomic_store, so a line in flight keeps the logger it loaded alive while setup
// replaces it.
struct LogState {
  std::atomic<int> mask{kLogError | kLogWarning};
  std::mutex setupMutex;
  std::shared_ptr<spdlog::logger> syncLogger;   // errors: written before write() returns
  std::shared_ptr<spdlog::logger> asyncLogger;  // everything else
  std::optional<std::filesystem::path> logFile;

  // Flushes the async writer's lines every few seconds (info lines would
  // otherwise wait in the file's buffer for the next error).
  std::mutex flushMutex;
  std::condition_variable flushWake;
  std::chrono::milliseconds flushInterval{0};
  std::thread flusher;
  bool stopping = false;

  std::shared_mutex observersMutex;
  std::vector<std::pair<int, Log::Observer>> observers;
  int nextToken = 1;
  std::atomic<bool> hasObservers{false};
};

LogState& state() {
  static auto* s = new LogState;  // outlives every static destructor that may log
  return *s;
}

void emit(int flag, std::string_view text, const char* source, const char* function, int line, bool synchronously);

// wait_for returns early on notify, so a new interval from startFlushing or a stop takes effect at
// once; a spurious wake only flushes early.
void flushPeriodically() {
  auto& s = state();
  std::unique_lock lock(s.flushMutex);
  while (!s.stopping) {
    s.flushWake.wait_for(lock, s.flushInterval);
    if (s.stopping) break;
    if (auto logger = std::atomic_load(&s.asyncLogger)) logger->flush();  // queued behind the pending lines
  }
}

// Before spdlog's registry (and with it the writer thread) is destroyed at exit.
void stopFlushing() {
  auto& s = state();
  {
    std::lock_guard lock(s.flushMutex);
    s.stopping = true;
  }
  s.flushWake.notify_all();
  if (s.flusher.joinable()) s.flusher.join();
}

// The interval is at least 1 ms (0 ms becomes 1). Only the first call starts the thread and
// registers the exit hook, so a later setup reuses the same flusher with the new interval.
void startFlushing(std::chrono::milliseconds interval) {
  auto& s = state();
  {
    std::lock_guard lock(s.flushMutex);
    s.flushInterval = std::max(interval, std::chrono::milliseconds(1));
  }
  s.flushWake.notify_all();
  if (!s.flusher.joinable()) {
    s.flusher = std::thread(flushPeriodically);
    std::atexit(stopFlushing);
  }
}

// Names ignore case and include the levels above them ("Info" gives 1|2|4 = 7). Otherwise the
// whole text must be a decimal number, taken as a raw mask ("12" gives 12); trailing text or an
// empty text gives 0, which adds nothing.
int maskFromText(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  if (text == "error") return kLogError;
  if (text == "warning") return kLogError | kLogWarning;
  if (text == "info") return kLogError | kLogWarning | kLogInfo;
  if (text == "debug") return kSupportedMask;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  return (end && *end == '\0' && !text.empty()) ? static_cast<int>(value) : 0;
}

}  // namespace

// A nonzero TracerPid means some process traces this one; an unreadable file or a missing line
// counts as not traced. The offset 10 skips the "TracerPid:" prefix, and atoi skips the tab after
// it.
bool Log::isTracedByDebugger() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) {
      return std::atoi(line.c_str() + 10) != 0;
    }
  }
  return false;
}

// The variable can only add levels, never remove them: untraced with "1" stays 3, and "debug"
// gives 15. The final mask drops verbose and unknown bits, so "31" gives 15.
int Log::levelForProcess() {
  int mask = isTracedByDebugger() ? kSupportedMask : (kLogError | kLogWarning);
  if (const char* requested = std::getenv("ATELIER_LOG_LEVEL")) {
    mask |= maskFromText(requested);
  }
  return mask & kSupportedMask;
}

void Log::setup(const LogSetup& options) {
  auto& s = state();
  {
    std::lock_guard lock(s.setupMutex);
    std::vector<spdlog::sink_ptr> sinks;
    if (options.systemLog) {
      auto sink = std::make_shared<spdlog::sinks::syslog_sink_mt>("atelier", LOG_PID, LOG_USER, true);
      sink->set_formatter(std::make_unique<SystemLogFormatter>());
      sinks.push_back(sink);
    }
    // Cleared first, so a disabled or failed file leaves currentLogFile empty.
    s.logFile.reset();
    if (options.fileLog) {
      auto directory = options.fileDirectory.value_or(AppPaths::logDirectory());
      std::error_code ec;
      std::filesystem::create_directories(directory, ec);
      // A directory error is thrown as the same exception a failed file open throws, so both end
      // in one stderr note and logging goes on with the other sinks.
      try {
        if (ec) throw spdlog::spdlog_ex("cannot create " + directory.string() + ": " + ec.message());
        auto sink = std::make_shared<LogFileSink>(directory, "atelier", options.maxFiles, options.maxFileBytes);
        sink->set_pattern("%Y-%m-%d %H:%M:%S.%e %L [%t] %g %! | %v");
        s.logFile = sink->filename();
        sinks.push_back(sink);
      } catch (const spdlog::spdlog_ex& error) {
        std::fprintf(stderr, "No log file: %s\n", error.what());
      }
    }
    // Created once for the process: 8192 queued lines and one worker thread, so asynchronous lines
    // reach the sinks in the order they were queued.
    if (!spdlog::thread_pool()) spdlog::init_thread_pool(8192, 1);
    startFlushing(options.flushInterval);

    // Both loggers hold the same sink objects, so their lines go to the same outputs and each
    // sink's own mutex keeps them apart.
    auto syncLogger = std::make_shared<spdlog::logger>("atelier", sinks.begin(), sinks.end());
    auto asyncLogger = std::make_shared<spdlog::async_logger>("atelier-async", sinks.begin(), sinks.end(),
                                                              spdlog::thread_pool(),
                                                              spdlog::async_overflow_policy::block);
    // Both loggers pass every level; the only filtering is the mask check in emit.
    for (auto* logger : {static_cast<spdlog::logger*>(syncLogger.get()), static_cast<spdlog::logger*>(asyncLogger.get())}) {
      logger->set_level(spdlog::level::trace);
    }
    // Asks the outgoing asynchronous logger to flush what it already queued before it is replaced.
    if (s.asyncLogger) s.asyncLogger->flush();
    std::atomic_store(&s.syncLogger, syncLogger);
    std::atomic_store(&s.asyncLogger, std::static_pointer_cast<spdlog::logger>(asyncLogger));
    // Each setup resets the mask to the process rule, overriding any earlier setLevel.
    s.mask = levelForProcess();
  }
  // Written synchronously so that it is the first line of the file too.
  emit(kLogWarning, "Logging On", "AppDelegate", "setupLogging()", __LINE__, /*synchronously=*/true);
}

// Errors are written and flushed before this returns; all other levels are queued.
void Log::write(int flag, std::string_view text, const char* source, const char* function, int line) {
  emit(flag, text, source, function, line, flag == kLogError);
}

namespace {
// The fast path: within the limit and only printable ASCII. Any control byte, DEL, or byte of 0x80
// and above (so any non-ASCII UTF-8) sends the text through logText.
bool fitsALine(std::string_view text) {
  if (text.size() > kLogLineLimit) return false;
  return std::none_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte >= 0x7f;
  });
}

void emit(int flag, std::string_view text, const char* source, const char* function, int line, bool synchronously) {
  auto& s = state();
  if ((flag & s.mask.load(std::memory_order_relaxed)) == 0) return;
  // Library messages end with a line break; escaped it would show as "\n".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);

  // The flag lets lines skip the lock and the copy when no observer is registered. Observers run
  // on the writing thread under a shared lock, so several threads may call them at once; they see
  // the trimmed but unescaped text.
  if (s.hasObservers.load(std::memory_order_acquire)) {
    LogLine entry{flag, std::string(text), source, function, line};
    std::shared_lock lock(s.observersMutex);
    for (auto& [token, observer] : s.observers) observer(entry);
  }

  // The outputs are guarded for every line, whether or not its call site
  // already cut the foreign text in it.
  std::string madeFit;
  // madeFit owns the rewritten text so the view stays valid through the log call. The result keeps
  // at most kLogLineLimit bytes of escaped text, plus the size note: a 9000-byte text ends in "…
  // (9000 bytes)".
  if (!fitsALine(text)) text = madeFit = logText(text, kLogLineLimit);
  spdlog::source_loc where{source, line, function};
  // Before setup both loggers are null, and a line is dropped after observers have seen it.
  auto logger = synchronously ? std::atomic_load(&s.syncLogger) : std::atomic_load(&s.asyncLogger);
  if (logger) logger->log(where, spdLevel(flag), text);
  if (synchronously && logger) logger->flush();
}
}  // namespace

int Log::level() { return state().mask.load(); }
// Takes the mask as given, so unlike levelForProcess it can include verbose.
void Log::setLevel(int mask) { state().mask = mask; }

// The asynchronous flush is only queued, so this polls the pool's queue every millisecond, giving
// up after 2000 rounds (about two seconds), then flushes the shared sinks directly.
void Log::flush() {
  auto& s = state();
  if (auto logger = std::atomic_load(&s.asyncLogger)) {
    logger->flush();  // queued behind the pending lines
    auto pool = spdlog::thread_pool();
    for (int i = 0; pool && pool->queue_size() > 0 && i < 2000; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The sinks are shared, so this also flushes what the async writer wrote.
  if (auto logger = std::atomic_load(&s.syncLogger)) logger->flush();
}

// Tokens start at 1 and only grow, so 0 never names an observer; removing an unknown token changes
// nothing.
int Log::addObserver(Observer observer) {
  auto& s = state();
  std::unique_lock lock(s.observersMutex);
  int token = s.nextToken++;
  s.observers.emplace_back(token, std::move(observer));
  s.hasObservers = true;
  return token;
}

void Log::removeObserver(int token) {
  auto& s = state();
  std::unique_lock lock(s.observersMutex);
  std::erase_if(s.observers, [token](auto& entry) { return entry.first == token; });
  s.hasObservers = !s.observers.empty();
}

std::optional<std::filesystem::path> Log::currentLogFile() {
  auto& s = state();
  // Taken under setupMutex, so it never sees a setup halfway through.
  std::lock_guard lock(s.setupMutex);
  return s.logFile;
}

}  // namespace atelier
