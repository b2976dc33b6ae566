#pragma once

#include "updates/ovl_filemap.h"

#include <filesystem>
#include <string>
#include <vector>

namespace atelier::tools {

// A visible regular file of a web-application folder.
struct WebFolderFile {
  std::string path;  // "/"-separated, relative to the folder
  std::filesystem::path file;
};

// Every regular file below the folder whose path has no hidden part, sorted by path.
std::vector<WebFolderFile> visibleFiles(const std::filesystem::path& folder);
// The file's entry in a file map: MD5 of the bytes, size, modification second.
OVLFilemap::File filemapEntry(const WebFolderFile& file, const std::string& data);

}  // namespace atelier::tools
