#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace atelier {

// A file the user chose, as the page is told of it.
struct FileSelection {
  std::string path;          // its file-system path
  std::string name;          // its last path component
  int64_t size = 0;          // bytes; 0 when it cannot be read
  std::string type;          // MIME type from the extension
  int64_t lastModified = 0;  // milliseconds since 1970; 0 when it cannot be read

  static FileSelection describe(const std::filesystem::path& file);
};

// The bridge payload: a JSON array of objects with the keys in the order above.
std::expected<std::string, std::string> toPayload(const std::vector<FileSelection>& selections);

// Lets the user pick files (an open panel). Main thread only.
class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // The chosen files in the panel's order, or nothing when the user cancelled.
  // types: extensions without the dot; none allows every file.
  virtual std::optional<std::vector<std::filesystem::path>> chooseFiles(const std::vector<std::string>& types,
                                                                        bool multiple) = 0;
};

}  // namespace atelier
