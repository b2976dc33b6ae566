/*
 * Turns the console script's reports into log lines: receive reads the JSON fields and maps the
 * level to a log flag, then writes message, text and location. Outside development mode it keeps
 * only warnings and errors, rate-limits them through admit's one-minute window and cuts their text
 * first.
 */
#include "app/page_console.h"

#include "core/logging.h"
#include "core/text_helpers.h"

#include <nlohmann/json.hpp>

namespace atelier {
namespace {

constexpr const char* kSource = "Webview Communication/PageConsole";

std::string stringField(const nlohmann::json& message, const char* key) {
  auto found = message.find(key);
  return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

int64_t numberField(const nlohmann::json& message, const char* key) {
  auto found = message.find(key);
  return found != message.end() && found->is_number_integer() ? found->get<int64_t>() : 0;
}

int flagFor(const std::string& level) {
  if (level == "error") return kLogError;
  if (level == "warn") return kLogWarning;
  if (level == "info" || level == "log") return kLogInfo;
  // Other levels, "debug" or a missing one included, log at debug level, which only development
  // mode keeps.
  return kLogDebug;
}

// At most `limit` bytes, never splitting a UTF-8 sequence.
std::string cut(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "\u2026";
}

}  // namespace

PageConsole::PageConsole(Options options) : options_(std::move(options)) {}

bool PageConsole::admit() {
  auto now = options_.clock();
  // A window opens when nothing has been admitted yet or a minute has passed; the lines dropped in
  // the last window are logged only then, when the next line arrives.
  if (inWindow_ == 0 || now - windowStart_ >= std::chrono::minutes(1)) {
    if (dropped_ > 0) {
      logWarning(kSource, "receive(_:)", "Dropped page console lines: " + std::to_string(dropped_));
    }
    windowStart_ = now;
    inWindow_ = 0;
    dropped_ = 0;
  }
  // e.g. with perMinute 100 the 101st line within the minute, and each later one, is counted as
  // dropped.
  if (inWindow_ >= options_.perMinute) {
    ++dropped_;
    return false;
  }
  ++inWindow_;
  return true;
}

void PageConsole::receive(const nlohmann::json& message) {
  if (!message.is_object()) return;
  auto level = stringField(message, "level");
  int flag = flagFor(level);
  // Level filtering comes before admit, so info and debug lines outside development mode never use
  // up the quota.
  if (!options_.development && flag != kLogError && flag != kLogWarning) return;
  if (!options_.development && !admit()) return;

  auto kind = stringField(message, "kind");
  std::string what = kind == "error" ? "Page error: " : kind == "rejection" ? "Page rejection: "
                                                                             : "Page console." + level + ": ";
  auto text = stringField(message, "text");
  if (!options_.development) text = cut(std::move(text), options_.maxBytes);
  auto file = stringField(message, "file");
  auto line = numberField(message, "line");
  std::string where = file.empty() ? std::string() : " (" + file + ":" + std::to_string(line) + ")";
  Log::write(flag, what + text + where, kSource, "userContentController(_:didReceive:)", __LINE__);
  if (options_.development && options_.echo) {
    auto echoed = what + logText(text) + where + "\n";
    std::fputs(echoed.c_str(), options_.echo);
    std::fflush(options_.echo);
  }
}

}  // namespace atelier
