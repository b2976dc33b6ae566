#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace atelier {

// The settings files the photo managers write ("[Group]" and "Key=Value"
// lines). Unknown lines are skipped; KDE's key flags ("Key[$e]") are dropped
// from the key. Any thread.
class IniFile {
 public:
  // Nothing when the file is missing, unreadable or larger than 1 MB.
  static std::optional<IniFile> read(const std::filesystem::path& file);
  static IniFile parse(const std::string& text);

  // Groups in file order.
  const std::vector<std::string>& groups() const { return order_; }
  std::optional<std::string> value(const std::string& group, const std::string& key) const;

 private:
  std::vector<std::string> order_;
  std::map<std::string, std::map<std::string, std::string>> values_;
};

}  // namespace atelier
