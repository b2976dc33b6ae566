#pragma once

#include "core/file_descriptor.h"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

namespace atelier {

// Looks the photos' files up from their folder, opened once for a run of
// photos in the same folder: a listing of thousands walks each path once per
// folder, not once per photo. Used by one thread.
class PhotoFileLookup {
 public:
  // Size, modification time and type of the file; nothing when it is not
  // a regular file now, a symbolic link to one included (the folders on the
  // way may be links). file is absolute.
  std::optional<struct statx> regularFile(const std::string& file);

 private:
  std::string folder_;
  std::unique_ptr<FileDescriptor> descriptor_;  // of folder_; -1 when it cannot be opened
};

}  // namespace atelier
