/*
 * Shared setup helpers for tests. They give each process one temporary root with unique work
 * folders beneath it, plus home and XDG folders for a test to point the environment at.
 * RecordingWebview and LogCapture collect scripts and log lines under a mutex, so a test can read
 * copies while work continues. FileSizeLimit, LogCapture and PortHolder set something up when
 * constructed and undo it when destroyed: a lower file-size limit, a log observer and a held
 * loopback port.
 */
#include "support/test_environment.h"

#include "core/main_queue.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <utility>

namespace atelier::test {

const std::filesystem::path& testRoot() {
  // The static is initialised once, even with concurrent first calls. mkdtemp replaces XXXXXX to
  // make a new folder.
  static const std::filesystem::path root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "atelier-test-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(pattern.data()));
  }();
  return root;
}

std::filesystem::path freshDirectory(const std::string& hint) {
  static std::atomic<int> counter{0};
  // The atomic counter keeps names distinct even for the same hint, for example "cache-0" and then
  // "cache-1".
  auto directory = testRoot() / "work" / (hint + "-" + std::to_string(counter++));
  std::filesystem::create_directories(directory);
  return directory;
}

std::vector<std::pair<std::string, std::filesystem::path>> homeFolders(const std::filesystem::path& root) {
  std::vector<std::pair<std::string, std::filesystem::path>> folders;
  // The folders are only created and returned. Setting the variables is left to the caller.
  for (auto [variable, leaf] : {std::pair{"HOME", "home"}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"},
                                {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"}}) {
    std::filesystem::create_directories(root / leaf);
    folders.emplace_back(variable, root / leaf);
  }
  return folders;
}

void RecordingWebview::evaluateScript(const std::string& script, Completion completion) {
  {
    std::lock_guard lock(mutex_);
    statements_.push_back(script);
    // A single script counts as one evaluation of one statement. The completion gets nullopt right
    // away, outside the lock, so it may call back into the recorder.
    evaluations_.push_back({script});
  }
  if (completion) completion(std::nullopt);
}

void RecordingWebview::evaluateStatements(const std::vector<std::string>& statements) {
  std::lock_guard lock(mutex_);
  statements_.insert(statements_.end(), statements.begin(), statements.end());
  evaluations_.push_back(statements);
}

std::vector<std::vector<std::string>> RecordingWebview::evaluations() const {
  std::lock_guard lock(mutex_);
  return evaluations_;
}

std::vector<std::string> RecordingWebview::statements() const {
  std::lock_guard lock(mutex_);
  return statements_;
}

std::vector<std::string> RecordingWebview::take() {
  // Running the main queue first includes scripts that pending work was about to send. evaluations
  // is cleared along with the returned statements.
  MainQueue::runUntilIdle();
  std::lock_guard lock(mutex_);
  evaluations_.clear();
  return std::exchange(statements_, {});
}

void RecordingWebview::clear() {
  std::lock_guard lock(mutex_);
  statements_.clear();
  evaluations_.clear();
}

LogCapture::LogCapture() {
  // Lines are appended under mutex_ so lines() can copy them while logging continues. The observer
  // is removed in the destructor, before the members it uses are gone.
  token_ = Log::addObserver([this](const LogLine& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  });
}

LogCapture::~LogCapture() { Log::removeObserver(token_); }

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> LogCapture::texts() const {
  std::vector<std::string> texts;
  for (auto& line : lines()) texts.push_back(line.text);
  return texts;
}

// Matches a whole line exactly, not a substring.
bool LogCapture::contains(const std::string& text) const {
  auto all = texts();
  return std::find(all.begin(), all.end(), text) != all.end();
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  // Without this the kernel ends the process instead of failing the write.
  previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  previousSoft_ = limit.rlim_cur;
  // Only the soft limit is changed; the hard limit stays as it was.
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  // Puts back the soft limit saved at construction, then the old signal handler.
  limit.rlim_cur = previousSoft_;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::signal(SIGXFSZ, previousHandler_);
}

std::vector<std::string> directoryEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code form, a missing folder gives an empty list instead of throwing. Sorting
  // makes the order stable, because directory order is unspecified.
  for (std::filesystem::directory_iterator entries(folder, ec), end; !ec && entries != end; entries.increment(ec)) {
    names.push_back(entries->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

PortHolder::PortHolder(uint16_t port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // bound_ is false when the port is taken. Listening makes connections to the port wait in the
  // backlog rather than be refused. A port of 0 lets the kernel choose, and getsockname reads the
  // choice back.
  bound_ = socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(socket_, 1) == 0;
  socklen_t length = sizeof address;
  if (bound_ && ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_ = ntohs(address.sin_port);
  }
}

PortHolder::~PortHolder() {
  if (socket_ >= 0) ::close(socket_);
}

}  // namespace atelier::test
