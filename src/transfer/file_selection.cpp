/*
 * Describes chosen files for the page and serialises them as a JSON array. describe() fills each
 * FileSelection from stat(); toPayload() joins the descriptions into the bridge payload.
 */
#include "transfer/file_selection.h"

#include "core/json_writer.h"
#include "core/text_helpers.h"

#include <sys/stat.h>

namespace atelier {

FileSelection FileSelection::describe(const std::filesystem::path& file) {
  FileSelection selection{file.string(), file.filename().string(), 0, mimeTypeForPath(file.string()), 0};
  struct stat info {};
  // When stat fails, size and lastModified keep their 0.
  if (::stat(file.c_str(), &info) == 0) {
    selection.size = static_cast<int64_t>(info.st_size);
    // Seconds and nanoseconds become milliseconds: 5 s plus 250,000,000 ns gives 5250.
    selection.lastModified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
  }
  return selection;
}

std::expected<std::string, std::string> toPayload(const std::vector<FileSelection>& selections) {
  std::string text = "[";
  for (const auto& selection : selections) {
    auto path = writeJSON(selection.path);
    auto name = writeJSON(selection.name);
    auto type = writeJSON(selection.type);
    // A single name that writeJSON refuses fails the whole payload, not just that entry.
    if (!path || !name || !type) return std::unexpected(std::string("a file name that JSON cannot carry"));
    // A comma goes before every object except the first, which follows the bare "[".
    if (text.size() > 1) text += ",";
    text += "{\"path\":" + *path + ",\"name\":" + *name + ",\"size\":" + std::to_string(selection.size) +
            ",\"type\":" + *type + ",\"lastModified\":" + std::to_string(selection.lastModified) + "}";
  }
  return text + "]";
}

}  // namespace atelier
