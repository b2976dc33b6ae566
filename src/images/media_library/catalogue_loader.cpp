/*
 * Loads one catalogue by taking a snapshot, opening it read-only and reading it with the reader
 * for its manager. Each failure becomes a CatalogueLoadError. Only a busy snapshot maps to busy.
 * Any other snapshot failure, any open failure and any read error other than unknownShape count as
 * unreadable.
 */
#include "images/media_library/catalogue_loader.h"

#include "core/logging.h"
#include "images/media_library/catalogue_snapshot.h"

namespace atelier {

std::expected<Catalogue, CatalogueLoadError> loadCatalogue(const CatalogueLocation& location,
                                                           const std::filesystem::path& snapshotDirectory,
                                                           const MountLookup& mounts) {
  constexpr const char* kSource = "Image Library/Sources/MediaLibrary/CatalogueLoader";
  auto snapshot = takeSnapshot(location.database, snapshotDirectory, location.sourceIdentifier);
  if (!snapshot) {
    return std::unexpected(snapshot.error() == SnapshotError::busy ? CatalogueLoadError::busy
                                                                   : CatalogueLoadError::unreadable);
  }
  auto database = CatalogueDatabase::open(*snapshot);
  if (!database) {
    logError(kSource, "loadCatalogue(_:)", "Cannot open catalogue " + snapshot->file.string() + ": " + database.error());
    return std::unexpected(CatalogueLoadError::unreadable);
  }
  // The reader is chosen by manager, and only the digiKam reader receives the mount lookup.
  auto catalogue = location.manager == PhotoManager::shotwell ? readShotwellCatalogue(**database, location)
                                                              : readDigikamCatalogue(**database, location, mounts);
  if (catalogue) return std::move(*catalogue);
  if (catalogue.error() == CatalogueReadError::unknownShape) {
    logError(kSource, "loadCatalogue(_:)",
             "Catalogue of unknown shape, not shown: " + location.database.string());
    return std::unexpected(CatalogueLoadError::unknownShape);
  }
  return std::unexpected(CatalogueLoadError::unreadable);
}

}  // namespace atelier
