#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace atelier {

// Persistent settings in one JSON file. Every change is written at once and
// atomically (writeFileAtomically), so a crash leaves either the
// old or the new file. A damaged file is set aside, never overwritten blindly:
// what can still be read from it is kept, and the kept keys (those the next
// start depends on, such as the server's port that makes the page's origin)
// come back from a small file of their own.
// Thread-safe; each call runs on the caller's thread.
class UserDefaults {
 public:
  // keptKeys are also written to <file>.kept.json whenever one of them changes.
  explicit UserDefaults(std::filesystem::path file, std::vector<std::string> keptKeys = {});
  // $XDG_CONFIG_HOME/<bundle id>/<bundle id>.json
  static std::filesystem::path standardFile();

  const std::filesystem::path& file() const { return file_; }
  // Where a damaged settings file was set aside at load; nothing when it was sound.
  const std::optional<std::filesystem::path>& setAsideFile() const { return setAside_; }
  // Why the last write failed ("the folder F cannot be written: reason"); nothing after a good one.
  std::optional<std::string> writeProblem() const;

  bool hasKey(const std::string& key) const;
  std::optional<bool> boolForKey(const std::string& key) const;
  std::optional<int64_t> integerForKey(const std::string& key) const;
  std::optional<std::string> stringForKey(const std::string& key) const;
  std::optional<nlohmann::json> objectForKey(const std::string& key) const;  // a JSON object

  void setBool(const std::string& key, bool value);
  void setInteger(const std::string& key, int64_t value);
  void setString(const std::string& key, const std::string& value);
  void setObject(const std::string& key, const nlohmann::json& object);
  void removeObject(const std::string& key);

 private:
  void load();
  void recoverKeptKeys();
  void setValue(const std::string& key, nlohmann::json value);
  bool save(const std::string& changedKey);  // with mutex_ held
  std::filesystem::path keptFile() const;

  std::filesystem::path file_;
  std::vector<std::string> keptKeys_;
  std::optional<std::filesystem::path> setAside_;
  mutable std::mutex mutex_;
  nlohmann::json values_ = nlohmann::json::object();
  std::optional<std::string> writeProblem_;
};

// The members of a damaged JSON object that can still be read: the longest
// prefix of whole top-level members. Empty when not even that parses.
nlohmann::json readableMembers(std::string_view text);

}  // namespace atelier
