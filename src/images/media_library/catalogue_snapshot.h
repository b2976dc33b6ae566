#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace atelier {

// How a catalogue is read without disturbing the photo manager that owns it.
// A catalogue with a rollback journal is never opened where it lives (our
// shared lock would make a commit of a manager without busy timeout fail):
// it is copied without any lock and the copy kept only when no journal was
// active and the change counter did not move meanwhile. A write-ahead-log
// catalogue is read in place: its readers never block the writer.
struct CatalogueSnapshot {
  std::filesystem::path file;
  bool inPlace = false;  // write-ahead log: open with mode=ro, else immutable=1
};

enum class SnapshotError {
  busy,        // the manager was writing: try again later
  unreadable,  // missing, no permission, or not an SQLite file
};

// Copies `live` into `directory` (created 0700) as `name`.db (0600); any
// thread, blocking file I/O.
std::expected<CatalogueSnapshot, SnapshotError> takeSnapshot(const std::filesystem::path& live,
                                                             const std::filesystem::path& directory,
                                                             const std::string& name);

// True while a write transaction of the catalogue's journal is under way
// (a journal with content; an empty or zeroed one is left from an earlier commit).
bool hasActiveJournal(const std::filesystem::path& live);

}  // namespace atelier
