/*
 * Reads a settings file of "[Group]" and "Key=Value" lines into a map of groups to keys, and
 * remembers the order of the groups. read limits the size and hands the text to parse; value looks
 * up one entry.
 */
#include "images/media_library/ini_file.h"

#include "core/file_io.h"
#include "core/text_helpers.h"

#include <sstream>
#include <system_error>

namespace atelier {
namespace {
constexpr uintmax_t kMaxSize = 1 << 20;
}

std::optional<IniFile> IniFile::read(const std::filesystem::path& file) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  // The size is checked before reading and again after it, since the file may grow in between.
  if (ec || size > kMaxSize) return std::nullopt;
  auto text = readFileContents(file);
  if (!text || text->size() > kMaxSize) return std::nullopt;
  return parse(*text);
}

IniFile IniFile::parse(const std::string& text) {
  IniFile ini;
  std::string group;
  std::istringstream lines(text);
  for (std::string raw; std::getline(lines, raw);) {
    // Strips the CR of CRLF line ends.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    auto line = trimmedBlanks(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      auto close = line.find(']');
      if (close == std::string_view::npos) continue;
      // The name is what lies between '[' and the first ']', so "[General] x" gives "General". A
      // repeated group merges into the first one and keeps its place.
      group = std::string(line.substr(1, close - 1));
      if (!ini.values_.contains(group)) {
        ini.order_.push_back(group);
        ini.values_[group];
      }
      continue;
    }
    auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    auto key = std::string(trimmedBlanks(line.substr(0, equals)));
    // Flags are cut only when the key ends in ']': "Name[de][$e]" becomes "Name[de]".
    if (auto flags = key.find("[$"); flags != std::string::npos && key.back() == ']') key.erase(flags);
    // Keys before any group go into group "", which groups() does not list; a later duplicate key
    // overwrites the earlier one.
    ini.values_[group][key] = std::string(trimmedBlanks(line.substr(equals + 1)));
  }
  return ini;
}

std::optional<std::string> IniFile::value(const std::string& group, const std::string& key) const {
  auto section = values_.find(group);
  if (section == values_.end()) return std::nullopt;
  auto found = section->second.find(key);
  if (found == section->second.end()) return std::nullopt;
  return found->second;
}

}  // namespace atelier
