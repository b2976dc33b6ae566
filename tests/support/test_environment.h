#pragma once

#include "bridge/js_script_handler.h"
#include "core/logging.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace atelier::test {

// The temporary home every test process runs in (XDG dirs point below it).
const std::filesystem::path& testRoot();
// A fresh empty directory below the test root.
std::filesystem::path freshDirectory(const std::string& hint);

// The variables that place a user's home and XDG folders, each with its
// folder below `root`, created: a home as on a new machine.
std::vector<std::pair<std::string, std::filesystem::path>> homeFolders(const std::filesystem::path& root);

// Records the statements the bridge evaluates in the "page", one by one,
// and how many evaluations carried them.
class RecordingWebview : public JSScriptHandler {
 public:
  void evaluateScript(const std::string& script, Completion completion) override;
  void evaluateStatements(const std::vector<std::string>& statements) override;
  std::vector<std::string> statements() const;
  // The statements of each evaluation, in order (cleared with the statements).
  std::vector<std::vector<std::string>> evaluations() const;
  void clear();
  // Runs the main queue until idle, then hands over what was evaluated.
  std::vector<std::string> take();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> statements_;
  std::vector<std::vector<std::string>> evaluations_;
};

// Threads a test starts to finish work later (an answer from another
// thread, say). They are joined when it goes, so none outlives its test.
class JoinedThreads {
 public:
  void start(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(work));
  }
  void joinAll() {
    std::lock_guard lock(mutex_);
    threads_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::jthread> threads_;
};

// Collects the log lines emitted while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<LogLine> lines() const;
  std::vector<std::string> texts() const;
  bool contains(const std::string& text) const;

 private:
  int token_;
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

// Listens on 127.0.0.1:port while it lives, as another program holding the
// port would; bound() is false when the port could not be taken. Port 0
// takes a free one, which no other process can take while this lives.
class PortHolder {
 public:
  explicit PortHolder(uint16_t port);
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }

 private:
  int socket_;
  bool bound_ = false;
  uint16_t port_ = 0;
};

// While it lives, no file of this process may grow beyond the given size:
// writes past it fail with EFBIG, as they would on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  uint64_t previousSoft_;
  void (*previousHandler_)(int);
};

// The names in a folder, sorted.
std::vector<std::string> directoryEntries(const std::filesystem::path& folder);

}  // namespace atelier::test
