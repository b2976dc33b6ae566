#pragma once

#include "images/media_library/catalogue.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace atelier {

// Where the photo managers keep their settings and catalogues.
struct DiscoveryPaths {
  std::filesystem::path home;
  std::filesystem::path dataHome;    // $XDG_DATA_HOME
  std::filesystem::path configHome;  // $XDG_CONFIG_HOME
  // In testing mode only the catalogues named by `extraLibraries` are used.
  bool testingMode = false;
  // "shotwell:PATH;digikam:PATH" (ATELIER_PHOTO_LIBRARIES); a digiKam path
  // is the folder of digikam4.db or the file itself.
  std::optional<std::string> extraLibraries;

  // From the process's environment.
  static DiscoveryPaths fromEnvironment(bool testingMode);
};

struct Discovery {
  // The catalogues whose database file exists, in a fixed order.
  std::vector<CatalogueLocation> catalogues;
  // Files whose change may move, add or remove a catalogue (settings files
  // and the default catalogue files, present or not).
  std::vector<std::filesystem::path> watched;
};

// Reads the managers' settings: Shotwell's default catalogue and profiles,
// digiKam's SQLite catalogue, the same for their Flatpak installations,
// then the extra catalogues. Any thread; reads only small settings files.
Discovery discoverCatalogues(const DiscoveryPaths& paths);

}  // namespace atelier
