#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace atelier {

// Where native requests find the certificate authorities they trust.
// libcurl keeps a loaded store for the next connections only when it comes
// from one file and no folder, so the system's bundle and the extra
// authorities are put in one file (unnamed, gone with the process) instead
// of naming the folder: the folder holds the same certificates as the
// system's bundle.
struct AuthorityBundle {
  std::string file;    // empty: libcurl's own default
  std::string folder;  // empty: none
  std::shared_ptr<void> keep;  // holds the file made here open

  // extraFile: authorities trusted beside the system's (may be empty);
  // systemFile and systemFolder: libcurl's built-in defaults (either may be
  // empty); the combined file is made in scratchDirectory. Falls back to the
  // extra file with the system folder, as curl itself would, when the system
  // bundle cannot be read or the file cannot be made. Any thread.
  static AuthorityBundle make(const std::string& extraFile, const std::string& systemFile,
                              const std::string& systemFolder, const std::filesystem::path& scratchDirectory);
};

}  // namespace atelier
