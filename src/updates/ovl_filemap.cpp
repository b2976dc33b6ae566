/*
 * Reads, writes and compares the JSON maps that describe one version of the offline web
 * application. decode() checks every entry strictly and rejects the whole map on the first bad
 * member, repeated path or impossible size, so the sizes in any map it returns sum to a value that
 * fits in int64_t. encode() writes the keys in a fixed order. compare() diffs two maps by path and
 * md5 and gives the files to fetch, the paths to delete and the bytes to download.
 */
#include "updates/ovl_filemap.h"

#include <unordered_map>
#include <unordered_set>

namespace atelier {

namespace {

// A signed 64-bit JSON integer; unsigned numbers above 2^63 - 1 are none.
std::optional<int64_t> int64Member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  // An unsigned value such as 2^63 has no int64_t form, so it is rejected rather than converted.
  if (found->is_number_unsigned() && found->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return found->get<int64_t>();
}

std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::optional<OVLFilemap> OVLFilemap::decode(const std::string& json) {
  // With exceptions off, bad JSON yields a discarded value, which is not an object, so nothing is
  // returned.
  auto parsed = nlohmann::json::parse(json, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  OVLFilemap map;
  // A null or absent ts leaves map.ts empty; any other non-integer value fails the whole decode.
  if (auto ts = parsed.find("ts"); ts != parsed.end() && !ts->is_null()) {
    map.ts = int64Member(parsed, "ts");
    if (!map.ts) return std::nullopt;
  }
  if (auto files = parsed.find("files"); files != parsed.end() && !files->is_null()) {
    if (!files->is_array()) return std::nullopt;
    map.files.emplace();
    std::unordered_set<std::string> seen;
    int64_t totalSize = 0;
    for (const auto& entry : *files) {
      if (!entry.is_object()) return std::nullopt;
      auto path = stringMember(entry, "path"), md5 = stringMember(entry, "md5");
      auto ts = int64Member(entry, "ts"), size = int64Member(entry, "size");
      if (!path || !md5 || !ts || !size) return std::nullopt;
      // Sizes add up to the download size: each is a count of bytes, and so is their sum.
      if (*size < 0 || __builtin_add_overflow(totalSize, *size, &totalSize)) return std::nullopt;
      if (!seen.insert(*path).second) return std::nullopt;  // a repeated path breaks the format
      map.files->push_back(File{std::move(*path), std::move(*md5), *ts, *size});
    }
  }
  return map;
}

std::string OVLFilemap::encode() const {
  // Keys in the format's order, not sorted.
  std::string out = "{";
  if (ts) out += "\"ts\":" + std::to_string(*ts);
  if (files) {
    if (ts) out += ",";
    out += "\"files\":[";
    for (size_t i = 0; i < files->size(); ++i) {
      const auto& file = (*files)[i];
      if (i > 0) out += ",";
      out += "{\"path\":" + nlohmann::json(file.path).dump() + ",\"md5\":" + nlohmann::json(file.md5).dump() +
             ",\"ts\":" + std::to_string(file.ts) + ",\"size\":" + std::to_string(file.size) + "}";
    }
    out += "]";
  }
  return out + "}";
}

namespace {
// A map without "files" counts as an empty list.
const std::vector<OVLFilemap::File>& filesOf(const OVLFilemap& map) {
  static const std::vector<OVLFilemap::File> none;
  return map.files ? *map.files : none;
}
}  // namespace

OVLFilemap::Difference OVLFilemap::compare(const OVLFilemap& current, const OVLFilemap& next) {
  std::unordered_map<std::string, const File*> installed;
  for (const auto& file : filesOf(current)) installed.emplace(file.path, &file);
  std::unordered_set<std::string> toDelete;
  // Every installed path starts out marked for deletion and each path that next keeps is erased
  // below, so only paths absent from next remain; their order follows the hash set, not either
  // map.
  for (const auto& [path, file] : installed) toDelete.insert(path);

  Difference difference;
  difference.missing.ts = next.ts;
  difference.missing.files.emplace();
  for (const auto& file : filesOf(next)) {
    auto found = installed.find(file.path);
    if (found != installed.end()) {
      toDelete.erase(file.path);
      // Same path and same md5 means nothing to fetch; same path with a new md5 is fetched but not
      // deleted. Example: current {a:m1, b:m2} and next {a:m1, b:m9, c:m3} give missing b and c,
      // and toDelete is empty.
      if (found->second->md5 == file.md5) continue;
    }
    difference.missing.files->push_back(file);
    // Decoded maps cannot overflow here; a map built in code saturates.
    if (__builtin_add_overflow(difference.downloadSize, file.size, &difference.downloadSize)) {
      difference.downloadSize = INT64_MAX;
    }
  }
  difference.toDelete.assign(toDelete.begin(), toDelete.end());
  return difference;
}

}  // namespace atelier
