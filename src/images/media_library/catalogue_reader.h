#pragma once

#include "images/media_library/catalogue.h"
#include "images/media_library/catalogue_database.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace atelier {

// Why a catalogue gave no tree.
enum class CatalogueReadError {
  unknownShape,  // a table or column we read is missing: another version of the manager
  unreadable,    // a query failed
};

// The mount point of a file system named by kind ("uuid" or "label") and value.
using MountLookup = std::function<std::optional<std::filesystem::path>(const std::string& kind, const std::string& value)>;

// Shotwell's PhotoTable, EventTable and TagTable as a tree: Photos, Events by
// year, Tags nested by their "/A/B" names. Trashed and offline photos are left
// out. The caller's thread.
std::expected<Catalogue, CatalogueReadError> readShotwellCatalogue(CatalogueDatabase& database,
                                                                   const CatalogueLocation& location);

// digiKam's collections, albums nested by relative path, and tags (without
// its internal ones). Collections whose file system is not mounted are left
// out. The caller's thread.
std::expected<Catalogue, CatalogueReadError> readDigikamCatalogue(CatalogueDatabase& database,
                                                                  const CatalogueLocation& location,
                                                                  const MountLookup& mounts);

}  // namespace atelier
