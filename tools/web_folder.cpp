/*
 * Lists the visible regular files below a web-application folder, in path order, and builds a
 * file's file-map entry from its bytes and its modification time on disk.
 */
#include "web_folder.h"

#include "core/hashing.h"

#include <algorithm>
#include <chrono>

namespace atelier::tools {
namespace fs = std::filesystem;
namespace {

// A path is hidden when any of its parts starts with a dot, so "js/.cache/a.js" is skipped while
// "js/a.js" is kept.
bool isHidden(const fs::path& relative) {
  for (const auto& part : relative) {
    if (part.string().starts_with('.')) return true;
  }
  return false;
}

int64_t secondsOf(fs::file_time_type time) {
  auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

}  // namespace

std::vector<WebFolderFile> visibleFiles(const fs::path& folder) {
  std::vector<WebFolderFile> files;
  std::error_code ec;
  // An error while walking ends the listing early, keeping the files found so far.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    auto relative = fs::relative(it->path(), folder, ec);
    // An entry whose relative path or type cannot be read is skipped; the walk goes on.
    if (ec || !it->is_regular_file(ec) || isHidden(relative)) continue;
    files.push_back({relative.generic_string(), it->path()});
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return files;
}

OVLFilemap::File filemapEntry(const WebFolderFile& file, const std::string& data) {
  std::error_code ec;
  auto modified = fs::last_write_time(file.file, ec);
  // A modification time that cannot be read becomes 0 rather than failing the entry.
  return {file.path, hashedKey(data), ec ? 0 : secondsOf(modified), static_cast<int64_t>(data.size())};
}

}  // namespace atelier::tools
