#include "images/media_library/catalogue_database.h"

#include "core/logging.h"

#include <glib.h>
#include <sqlite3.h>

#include <set>

namespace atelier {

bool CatalogueRow::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

int64_t CatalogueRow::integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::string CatalogueRow::text(int column) const {
  const auto* data = sqlite3_column_text(statement_, column);
  auto size = sqlite3_column_bytes(statement_, column);
  return data ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
}

std::expected<std::unique_ptr<CatalogueDatabase>, std::string> CatalogueDatabase::open(
    const CatalogueSnapshot& snapshot) {
  char* escaped = g_uri_escape_string(snapshot.file.c_str(), "/", FALSE);
  std::string uri = std::string("file://") + escaped + (snapshot.inPlace ? "?mode=ro" : "?immutable=1");
  g_free(escaped);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    std::string error = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return std::unexpected(error);
  }
  // Only our reader waits here; a write-ahead-log writer never waits for it.
  sqlite3_busy_timeout(db, 2000);
  sqlite3_exec(db, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
  // Our own copy is only ever replaced, never cut short, so it can be mapped
  // (pages read without a copy each); a live catalogue is not.
  if (!snapshot.inPlace) sqlite3_exec(db, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
  return std::unique_ptr<CatalogueDatabase>(new CatalogueDatabase(db));
}

CatalogueDatabase::~CatalogueDatabase() { sqlite3_close_v2(db_); }

bool CatalogueDatabase::hasColumns(const std::string& table, std::initializer_list<const char*> columns) {
  std::set<std::string> present;
  std::string sql = "PRAGMA table_info(\"" + table + "\")";
  if (!query(sql, [&](const CatalogueRow& row) { present.insert(row.text(1)); })) return false;
  for (const char* column : columns) {
    if (!present.contains(column)) return false;
  }
  return true;
}

bool CatalogueDatabase::query(const std::string& sql, const std::function<void(const CatalogueRow&)>& onRow) {
  sqlite3_stmt* statement = nullptr;
  int status = sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
  if (status == SQLITE_OK) {
    CatalogueRow row(statement);
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) onRow(row);
  }
  sqlite3_finalize(statement);
  if (status != SQLITE_DONE) {
    logError("Image Library/Sources/MediaLibrary/CatalogueDatabase", "query(_:)",
             std::string("Catalogue query failed: ") + sqlite3_errmsg(db_));
    return false;
  }
  return true;
}

}  // namespace atelier
