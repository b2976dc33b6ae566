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

 private:
  explicit CatalogueDatabase(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace atelier
