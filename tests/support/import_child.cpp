// Imports an archive into the update database of a folder, for tests that
// end the process in the middle:
//   update_import_child FOLDER ARCHIVE RESOURCES CACHE_HOME
#include "core/resources.h"
#include "storage/bundle_storages.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  ::setenv("XDG_CACHE_HOME", argv[4], 1);  // a temporary folder of its own
  atelier::Resources::setDirectory(argv[3]);
  atelier::UpdatedBundleStorage storage(argv[1]);
  bool failed = true;
  storage.createDB(argv[2], {}, "ovl-filemap.json", {}, R"({"ts":2})",
                   [&](std::optional<atelier::FileStorageError> error) { failed = error.has_value(); });
  return failed ? 1 : 0;
}
