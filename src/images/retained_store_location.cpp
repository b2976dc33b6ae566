/*
 * Chooses, creates and registers with the file access policy the folder for retained pictures: a
 * fresh UUID-named temporary folder in testing mode, else one in application support.
 */
#include "images/retained_store_location.h"

#include "core/app_paths.h"
#include "core/fatal.h"
#include "core/text_helpers.h"
#include "http/file_access_policy.h"

namespace atelier {

std::filesystem::path retainedImagesDirectory(bool testing) {
  std::filesystem::path directory;
  if (testing) {
    directory = AppPaths::temporaryDirectory() / uuidString();
    std::error_code error;
    // create_directories returns false without an error when the folder already exists, so only a
    // set error code is fatal.
    if (!std::filesystem::create_directories(directory, error) && error) {
      fatalError("Error creating retained images directory: " + error.message());
    }
  } else {
    auto made = urlForDirectoryInApplicationSupport("Retained Images", true);
    if (!made) fatalError("Error creating retained images directory");
    directory = *made;
  }
  FileAccessPolicy::allow(directory);
  return directory;
}

}  // namespace atelier
