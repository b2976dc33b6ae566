/*
 * Gives read-only SQLite access to a catalogue snapshot. open builds a file URI from the
 * snapshot's path, choosing mode=ro for a live catalogue and immutable=1 for our own copy. query
 * steps one prepared statement and hands each row to a callback as a CatalogueRow that reads the
 * current row. queryInParts splits a table's rowid range over extra connections on the same
 * snapshot, reads them on SideThreads with part 0 on the caller's thread, and falls back to one
 * whole read whenever a split is not worth it or not possible.
 */
#include "images/media_library/catalogue_database.h"

#include "core/logging.h"
#include "core/side_thread.h"

#include <glib.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <vector>

namespace atelier {

bool CatalogueRow::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

int64_t CatalogueRow::integer(int column) const { return sqlite3_column_int64(statement_, column); }

// The text is fetched before its byte count, the order SQLite needs for the count to match that
// text; the copy keeps embedded NULs. A NULL column gives an empty string, just as empty text
// does.
std::string CatalogueRow::text(int column) const {
  const auto* data = sqlite3_column_text(statement_, column);
  auto size = sqlite3_column_bytes(statement_, column);
  return data ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
}

std::expected<std::unique_ptr<CatalogueDatabase>, std::string> CatalogueDatabase::open(
    const CatalogueSnapshot& snapshot) {
  // "/" stays unescaped; everything else that a URI treats specially, such as "?" or "#", is
  // escaped so a file name cannot add or cut off query parameters.
  char* escaped = g_uri_escape_string(snapshot.file.c_str(), "/", FALSE);
  std::string uri = std::string("file://") + escaped + (snapshot.inPlace ? "?mode=ro" : "?immutable=1");
  g_free(escaped);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    // A failed open may still return a handle that carries the message; it is closed either way. A
    // null handle means SQLite could not allocate one.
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
  // The constructor is private, so std::make_unique cannot reach it.
  return std::unique_ptr<CatalogueDatabase>(new CatalogueDatabase(db, snapshot));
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

bool CatalogueDatabase::queryInParts(const std::string& columns, const std::string& table, size_t parts,
                                     const std::function<void(size_t part, const CatalogueRow&)>& onRow) {
  // Below this many rows a second thread costs more than it saves.
  constexpr uint64_t kSmallestSplit = 4096;
  auto select = "SELECT " + columns + " FROM " + table;
  auto whole = [&] { return query(select, [&](const CatalogueRow& row) { onRow(0, row); }); };
  // A single part, or a live catalogue, is read whole as part 0 on this connection.
  if (parts < 2 || snapshot_.inPlace) return whole();
  std::optional<std::pair<int64_t, int64_t>> range;
  // Two subqueries: each is one look at the table's b-tree, where a single
  // SELECT of both would scan every row. A table without rowids is read whole.
  query("SELECT (SELECT min(rowid) FROM " + table + "), (SELECT max(rowid) FROM " + table + ")",
        [&](const CatalogueRow& row) {
          // min(rowid) is NULL only for an empty table; range then stays unset and the table is
          // read whole.
          if (!row.isNull(0)) range = {row.integer(0), row.integer(1)};
        });
  // Unsigned: the span of two foreign rowids may not fit a signed number.
  auto span = range ? static_cast<uint64_t>(range->second) - static_cast<uint64_t>(range->first) : 0;
  if (!range || span < kSmallestSplit) return whole();
  // Every extra connection is opened before any thread starts. If one fails, those already opened
  // are dropped and the whole table is read on this connection.
  std::vector<std::unique_ptr<CatalogueDatabase>> connections;
  for (size_t part = 1; part < parts; ++part) {
    auto connection = open(snapshot_);
    if (!connection) return whole();
    connections.push_back(std::move(*connection));
  }
  // Example: rowids 1 to 10001 in 2 parts give span 10000 and lowest(1) = 5001, so part 0 reads 1
  // to 5000. The last part always ends at the maximum, so the remainder of span / parts falls to
  // it.
  auto lowest = [&](size_t part) {
    return static_cast<int64_t>(static_cast<uint64_t>(range->first) + span / parts * part);
  };
  auto readPart = [&](CatalogueDatabase& connection, size_t part) {
    auto last = part + 1 == parts ? range->second : lowest(part + 1) - 1;
    return connection.query(select + " WHERE rowid BETWEEN " + std::to_string(lowest(part)) + " AND " +
                                std::to_string(last),
                            [&](const CatalogueRow& row) { onRow(part, row); });
  };
  // char rather than bool, so each thread writes a byte of its own instead of bits packed together
  // in a std::vector<bool>.
  std::vector<char> succeeded(parts, 0);
  std::vector<std::unique_ptr<SideThread>> threads;
  for (size_t part = 1; part < parts; ++part) {
    // Part k uses connections[k - 1]. The lambda captures locals by reference, so every thread is
    // waited on before this function returns.
    threads.push_back(std::make_unique<SideThread>([&, part] { succeeded[part] = readPart(*connections[part - 1], part); }));
  }
  succeeded[0] = readPart(*this, 0);
  for (auto& thread : threads) thread->wait();
  return std::all_of(succeeded.begin(), succeeded.end(), [](char ok) { return ok != 0; });
}

bool CatalogueDatabase::query(const std::string& sql, const std::function<void(const CatalogueRow&)>& onRow) {
  sqlite3_stmt* statement = nullptr;
  int status = sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
  if (status == SQLITE_OK) {
    CatalogueRow row(statement);
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) onRow(row);
  }
  sqlite3_finalize(statement);
  // status is SQLITE_DONE only when every row was stepped through. A failed prepare, or a step
  // error such as SQLITE_BUSY after the busy timeout, is logged and reported as false.
  if (status != SQLITE_DONE) {
    logError("Image Library/Sources/MediaLibrary/CatalogueDatabase", "query(_:)",
             std::string("Catalogue query failed: ") + sqlite3_errmsg(db_));
    return false;
  }
  return true;
}

}  // namespace atelier
