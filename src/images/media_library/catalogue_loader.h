#pragma once

#include "images/media_library/catalogue.h"
#include "images/media_library/catalogue_reader.h"

#include <expected>
#include <filesystem>

namespace atelier {

enum class CatalogueLoadError {
  busy,          // the manager was writing; the previous tree stays
  unreadable,    // cannot be read (permissions, damage)
  unknownShape,  // written by a manager version we do not read (logged)
};

// Takes a snapshot of the catalogue and reads its tree. Blocking; run it off
// the main thread.
std::expected<Catalogue, CatalogueLoadError> loadCatalogue(const CatalogueLocation& location,
                                                           const std::filesystem::path& snapshotDirectory,
                                                           const MountLookup& mounts);

}  // namespace atelier
