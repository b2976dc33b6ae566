#pragma once

#include "images/media_library/catalogue_snapshot.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace atelier {

// One row of a catalogue query, by column position.
class CatalogueRow {
 public:
  explicit CatalogueRow(sqlite3_stmt* statement) : statement_(statement) {}
  bool isNull(int column) const;
  int64_t integer(int column) const;
  std::string text(int column) const;

 private:
  sqlite3_stmt* statement_;
};

// A read-only connection to a catalogue snapshot: a copy is opened
// immutable=1 (no locks, no journal), a write-ahead-log catalogue mode=ro.
// Used by one thread at a time.
class CatalogueDatabase {
 public:
  static std::expected<std::unique_ptr<CatalogueDatabase>, std::string> open(const CatalogueSnapshot& snapshot);
  ~CatalogueDatabase();
  CatalogueDatabase(const CatalogueDatabase&) = delete;
  CatalogueDatabase& operator=(const CatalogueDatabase&) = delete;

  // True when the table exists with every named column.
  bool hasColumns(const std::string& table, std::initializer_list<const char*> columns);
  // Runs the statement over every row; false (logged) on failure.
  bool query(const std::string& sql, const std::function<void(const CatalogueRow&)>& onRow);
  // Reads "SELECT columns FROM table" in up to `parts` rowid ranges at once,
  // each on a connection and thread of its own, when the snapshot is our
  // immutable copy: a live catalogue could change between two connections,
  // so it is read in one go as part 0. Part k's rows reach onRow(k, row) in
  // rowid order on part k's thread, part 0's on the caller's; parts follow
  // each other in rowid order.
  // False (logged) when any part fails.
  bool queryInParts(const std::string& columns, const std::string& table, size_t parts,
                    const std::function<void(size_t part, const CatalogueRow&)>& onRow);

 private:
  CatalogueDatabase(sqlite3* db, CatalogueSnapshot snapshot) : db_(db), snapshot_(std::move(snapshot)) {}
  sqlite3* db_;
  CatalogueSnapshot snapshot_;
};

}  // namespace atelier
