/*
 * Keeps settings as one JSON object in memory, loaded once by the constructor and written out in
 * full after every change. load() takes the file as it is when it parses to an object. Otherwise
 * it renames the file aside, salvages the whole leading members with readableMembers, tops up kept
 * keys from the kept file and rewrites the file. Setters and removeObject change values_ and call
 * save under mutex_, so memory and file move together. Write failures are recorded for
 * writeProblem() rather than thrown.
 */
#include "core/user_defaults.h"

#include "core/app_info.h"
#include "core/app_paths.h"
#include "core/atomic_file_writer.h"
#include "core/file_io.h"
#include "core/json_file.h"
#include "core/logging.h"

#include <algorithm>
#include <chrono>

namespace atelier {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSource = "General/UserDefaults";
// Enough to step back over the last few members of any settings file.
constexpr size_t kMaxSalvageAttempts = 64;

// Gives a null json on a parse error or on a top-level value that is not an object, e.g. "[1]" or
// "5"; callers test is_null.
nlohmann::json parsedObject(const std::string& text) {
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  return parsed.is_object() ? parsed : nlohmann::json();
}

}  // namespace

// Walks the text once, ignoring string contents, tracking bracket depth and recording each comma
// at depth 1 and the closing brace, then tries the cuts from the last back, each closed with "}".
// For {"a":1,"b":[2, the comma inside the array is at depth 2 and is not recorded, so the cut
// after 1 gives {"a":1}. Junk after a whole object is dropped too: the cut at its closing brace
// yields the object itself.
nlohmann::json readableMembers(std::string_view text) {
  auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || text[start] != '{') return nlohmann::json::object();
  // Where a top-level member ends: each is a place to cut the text and close the object.
  std::vector<size_t> ends;
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    // A backslash makes the next character literal, so an escaped quote does not end the string.
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') --depth;
    if ((c == ',' && depth == 1) || depth == 0) ends.push_back(i);
    // Stops at the object's closing brace; anything after it is never looked at.
    if (depth <= 0) break;
  }
  // Cut right after a last member that is surely whole (a closed string,
  // object or array; a number or word may have been cut): only the brace is missing.
  auto last = text.find_last_not_of(" \t\r\n");
  // Example: {"a":1,"b":"x" ends in a quote, so the whole text plus "}" is tried first and both
  // members survive; {"a":1,"b":12 may be a cut-off 123, so only {"a":1} is kept.
  if (depth == 1 && !inString && last != std::string_view::npos && std::string_view("\"}]").contains(text[last])) {
    ends.push_back(text.size());
  }
  size_t attempts = 0;
  for (auto end = ends.rbegin(); end != ends.rend() && attempts < kMaxSalvageAttempts; ++end, ++attempts) {
    auto candidate = parsedObject(std::string(text.substr(0, *end)) + "}");
    if (!candidate.is_null()) return candidate;
  }
  return nlohmann::json::object();
}

fs::path UserDefaults::standardFile() {
  return AppPaths::configDirectory() / (AppInfo::bundleIdentifier() + ".json");
}

UserDefaults::UserDefaults(fs::path file, std::vector<std::string> keptKeys)
    : file_(std::move(file)), keptKeys_(std::move(keptKeys)) {
  load();
}

// Appends to the full name: settings.json becomes settings.json.kept.json.
fs::path UserDefaults::keptFile() const {
  auto kept = file_;
  kept += ".kept.json";
  return kept;
}

void UserDefaults::load() {
  std::error_code ec;
  if (!fs::exists(file_, ec)) {
    // Written only beside a settings file: without one, a fresh start.
    recoverKeptKeys();
    return;
  }
  // A file that cannot be read goes down the damaged path too, with nothing salvaged.
  auto text = readFileContents(file_);
  if (text) {
    if (auto parsed = parsedObject(*text); !parsed.is_null()) {
      values_ = std::move(parsed);
      return;
    }
  }
  // Keep the damaged file for a person to look at; keep what can be read of it.
  auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  auto aside = file_;
  aside += ".damaged-" + std::to_string(stamp);
  fs::rename(file_, aside, ec);
  if (ec) aside = file_;
  setAside_ = aside;
  if (text) values_ = readableMembers(*text);
  // Runs after the salvage, so recovered members win: kept values only fill keys the damaged file
  // no longer has.
  recoverKeptKeys();
  logError(kSource, "load()",
           "Settings file " + file_.string() + " is damaged (" + std::to_string(values_.size()) +
               " settings could be read), set aside as: " + aside.string());
  // save expects mutex_ held; the empty key marks a full save, which also rewrites the kept file.
  std::lock_guard lock(mutex_);
  save("");
}

void UserDefaults::recoverKeptKeys() {
  if (keptKeys_.empty()) return;
  std::error_code ec;
  if (!fs::exists(keptFile(), ec)) return;
  auto kept = readJSONFile(keptFile());
  if (!kept || !kept->is_object()) {
    logWarning(kSource, "load()", "The kept settings in " + keptFile().string() + " cannot be read");
    return;
  }
  for (const auto& key : keptKeys_) {
    if (auto found = kept->find(key); found != kept->end() && !values_.contains(key)) values_[key] = *found;
  }
}

std::optional<std::string> UserDefaults::writeProblem() const {
  std::lock_guard lock(mutex_);
  return writeProblem_;
}

bool UserDefaults::hasKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return values_.contains(key);
}

// Numbers count as booleans by being non-zero: 0 gives false, 0.5 gives true; strings and other
// types give nothing.
std::optional<bool> UserDefaults::boolForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  if (found->is_boolean()) return found->get<bool>();
  if (found->is_number()) return found->get<double>() != 0;
  return std::nullopt;
}

std::optional<int64_t> UserDefaults::integerForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  if (found->is_number_integer()) return found->get<int64_t>();
  // Non-integer numbers are truncated toward zero: 2.9 gives 2, -2.9 gives -2.
  if (found->is_number()) return static_cast<int64_t>(found->get<double>());
  if (found->is_boolean()) return found->get<bool>() ? 1 : 0;
  return std::nullopt;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<nlohmann::json> UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end() || !found->is_object()) return std::nullopt;
  return *found;
}

void UserDefaults::setObject(const std::string& key, const nlohmann::json& object) { setValue(key, object); }
void UserDefaults::setBool(const std::string& key, bool value) { setValue(key, value); }
void UserDefaults::setInteger(const std::string& key, int64_t value) { setValue(key, value); }
void UserDefaults::setString(const std::string& key, const std::string& value) { setValue(key, value); }

void UserDefaults::removeObject(const std::string& key) {
  std::lock_guard lock(mutex_);
  // Removing a key that is not there writes nothing.
  if (values_.erase(key) > 0) save(key);
}

void UserDefaults::setValue(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  values_[key] = std::move(value);
  save(key);
}

// Writes the whole values_ object each time; changedKey only decides whether the kept file is
// refreshed too.
bool UserDefaults::save(const std::string& changedKey) {
  auto folder = file_.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Text the page stored may not be valid UTF-8: written with U+FFFD, never thrown.
  auto dump = [](const nlohmann::json& values) {
    return values.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  };
  auto written = writeFileAtomically(file_, dump(values_), {.mode = 0600});
  if (!written) {
    // A failed create_directories is reported in preference to the writer's own error.
    auto reason = ec ? ec.message() : written.error().message();
    // Only the first failure in a row is logged; writeProblem_ is updated on each failure and
    // cleared by the next good write.
    if (!writeProblem_) {
      logError(kSource, "save()", "Could not write settings in " + folder.string() + ": " + reason);
    }
    writeProblem_ = "the folder " + folder.string() + " cannot be written: " + reason;
    return false;
  }
  writeProblem_.reset();
  bool keptChanged = changedKey.empty() || std::ranges::find(keptKeys_, changedKey) != keptKeys_.end();
  if (keptKeys_.empty() || !keptChanged) return true;
  auto kept = nlohmann::json::object();
  // Kept keys absent from values_ are left out, so a removed kept key also disappears from the
  // kept file.
  for (const auto& key : keptKeys_) {
    if (auto found = values_.find(key); found != values_.end()) kept[key] = *found;
  }
  // A failed kept file is only logged: the main file was written, so the save still returns true
  // and writeProblem_ stays clear.
  if (auto keptWritten = writeFileAtomically(keptFile(), dump(kept), {.mode = 0600}); !keptWritten) {
    logError(kSource, "save()", "Could not write " + keptFile().string() + ": " + keptWritten.error().message());
  }
  return true;
}

}  // namespace atelier
