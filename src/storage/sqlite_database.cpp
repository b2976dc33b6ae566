/*
 * Wraps one SQLite handle. open() configures it from Options, statements are prepared once and
 * cached by their text, and each Connection keeps a failure text beside SQLite's own message.
 * SqlRow reads the current row of a stepping statement by column name. inTransaction holds the
 * mutex across BEGIN, the body and COMMIT, and rolls back when any of them fails. writeBlob
 * streams a file into a preallocated blob.
 */
#include "storage/sqlite_database.h"

#include <glib.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace atelier {

// Linear, case-sensitive scan over the column names; an absent column gives -1, which the
// accessors treat like NULL, 0 or empty.
int SqlRow::index(const char* column) const {
  int count = sqlite3_column_count(statement_);
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(sqlite3_column_name(statement_, i), column) == 0) return i;
  }
  return -1;
}

bool SqlRow::isNull(const char* column) const {
  int i = index(column);
  return i < 0 || sqlite3_column_type(statement_, i) == SQLITE_NULL;
}

int64_t SqlRow::integer(const char* column) const {
  int i = index(column);
  return i < 0 ? 0 : sqlite3_column_int64(statement_, i);
}

std::string SqlRow::text(const char* column) const {
  int i = index(column);
  if (i < 0) return {};
  const auto* text = sqlite3_column_text(statement_, i);
  // The length comes from sqlite3_column_bytes, called after column_text, so it counts the UTF-8
  // form and keeps embedded NUL bytes.
  return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement_, i)) : std::string();
}

std::optional<std::string> SqlRow::blob(const char* column) const {
  int i = index(column);
  // NULL gives nullopt, while a zero-length blob has a null data pointer and gives an empty
  // string, so callers can tell the two apart.
  if (i < 0 || sqlite3_column_type(statement_, i) == SQLITE_NULL) return std::nullopt;
  const void* data = sqlite3_column_blob(statement_, i);
  int size = sqlite3_column_bytes(statement_, i);
  return data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
}

// The view points into SQLite's buffer, which the next step or reset replaces.
std::optional<std::string_view> SqlRow::blobView(const char* column) const {
  int i = index(column);
  if (i < 0 || sqlite3_column_type(statement_, i) == SQLITE_NULL) return std::nullopt;
  const void* data = sqlite3_column_blob(statement_, i);
  int size = sqlite3_column_bytes(statement_, i);
  return data ? std::string_view(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string_view();
}

std::expected<std::unique_ptr<SqliteDatabase>, std::string> SqliteDatabase::open(const std::filesystem::path& file,
                                                                                  Options options) {
  sqlite3* db = nullptr;
  // URI is required for the file: name built for immutable files; FULLMUTEX makes SQLite serialize
  // use of the handle.
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
  flags |= options.readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  std::string name = file.string();
  if (options.immutable) {
    // In a URI "?", "#" and "%" are syntax: every byte but the plain ones is escaped.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(file, ec);
    // Only "/" stays unescaped. A relative path is made absolute first, and the path is used as
    // given if that fails.
    char* escaped = g_uri_escape_string((ec ? file : absolute).c_str(), "/", FALSE);
    name = std::string("file://") + escaped + "?immutable=1";
    g_free(escaped);
  }
  // A handle can exist even on failure, so it is closed here; db is null only when allocation
  // failed.
  if (sqlite3_open_v2(name.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string error = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return std::unexpected(error);
  }
  // A statement waits up to 5000 ms on a locked database before failing with busy.
  sqlite3_busy_timeout(db, 5000);
  if (options.maxLength) sqlite3_limit(db, SQLITE_LIMIT_LENGTH, *options.maxLength);
  std::unique_ptr<SqliteDatabase> database(new SqliteDatabase(db));
  if (options.writeAheadLog) {
    // Each file is its own transaction: WAL with NORMAL keeps them cheap and
    // still loses no committed file when the process dies.
    Connection connection(*database);
    connection.executeBatch("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  }
  return database;
}

// Cached statements are finalized first; close_v2 would otherwise defer the close while any stay
// unfinalized.
SqliteDatabase::~SqliteDatabase() {
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close_v2(db_);
}

// The cache is keyed by exact text, so "SELECT 1" and "select 1" are separate entries. A failed
// prepare is not cached and is retried on the next call.
sqlite3_stmt* SqliteDatabase::prepared(const std::string& sql) {
  if (auto found = statements_.find(sql); found != statements_.end()) return found->second;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return nullptr;
  statements_.emplace(sql, statement);
  return statement;
}

bool SqliteDatabase::Connection::query(const std::string& sql, const std::vector<SqlValue>& parameters,
                                       const std::function<void(const SqlRow&)>& onRow) {
  // Cleared first, so lastError reports SQLite's message for this call rather than an earlier
  // failure.
  failure_.clear();
  sqlite3_stmt* statement = database_.prepared(sql);
  if (!statement) return false;
  for (size_t i = 0; i < parameters.size(); ++i) {
    int position = static_cast<int>(i + 1);
    int bound = std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return sqlite3_bind_null(statement, position);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            return sqlite3_bind_int64(statement, position, value);
          } else if constexpr (std::is_same_v<T, std::string>) {
            // TRANSIENT makes SQLite copy the bytes, so the value need not outlive binding; only
            // BlobRef uses STATIC and must outlive the step loop.
            return sqlite3_bind_text64(statement, position, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          } else if constexpr (std::is_same_v<T, Blob>) {
            return sqlite3_bind_blob64(statement, position, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT);
          } else {
            return sqlite3_bind_blob64(statement, position, value.bytes.data(), value.bytes.size(), SQLITE_STATIC);
          }
        },
        parameters[i]);
    // A value SQLite refuses (too big) must not leave its place NULL and run all the same.
    if (bound != SQLITE_OK) {
      sqlite3_clear_bindings(statement);
      return failWith(sqlite3_errstr(bound));
    }
  }
  int result;
  SqlRow row(statement);
  // The same SqlRow serves every row; its accessors read whatever row the statement holds at that
  // moment.
  while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
    if (onRow) onRow(row);
  }
  // Reset and cleared bindings return the cached statement to a fresh state whatever the outcome.
  // Example: SQLITE_BUSY ends the loop, and the call returns false.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return result == SQLITE_DONE;
}

bool SqliteDatabase::Connection::executeBatch(const std::string& sql) {
  failure_.clear();
  return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The COMMIT error is saved before ROLLBACK, which would overwrite SQLite's message; rolling back
// ends any open transaction, so the next BEGIN can succeed.
bool SqliteDatabase::Connection::commit() {
  if (executeBatch("COMMIT")) return true;
  std::string error = lastError();
  if (!sqlite3_get_autocommit(db_)) executeBatch("ROLLBACK");
  failure_ = std::move(error);
  return false;
}

std::string SqliteDatabase::Connection::lastError() const { return failure_.empty() ? sqlite3_errmsg(db_) : failure_; }

bool SqliteDatabase::Connection::failWith(std::string error) {
  failure_ = std::move(error);
  return false;
}

int64_t SqliteDatabase::Connection::lastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }

int64_t SqliteDatabase::Connection::maxLength() const { return sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, -1); }

bool SqliteDatabase::Connection::writeBlob(const char* table, const char* column, int64_t rowid, int fd,
                                           uint64_t size) {
  failure_.clear();
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db_, "main", table, column, rowid, 1, &blob) != SQLITE_OK) return false;
  // The row must already hold a zeroblob of exactly this size, because incremental blob I/O cannot
  // resize a blob.
  if (auto held = static_cast<uint64_t>(sqlite3_blob_bytes(blob)); held != size) {
    sqlite3_blob_close(blob);
    return failWith("the row holds " + std::to_string(held) + " bytes, not " + std::to_string(size));
  }
  std::vector<char> buffer(256 * 1024);
  uint64_t offset = 0;
  while (offset < size) {
    auto wanted = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - offset));
    // pread with an explicit offset leaves the descriptor's own position untouched; on EINTR the
    // same piece is read again.
    ssize_t n = ::pread(fd, buffer.data(), wanted, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sqlite3_blob_close(blob);
      return failWith(n < 0 ? std::string("cannot read the file: ") + std::strerror(errno)
                            : std::string("the file is shorter than its size"));
    }
    // Offsets stay below the row limit, which an int holds.
    if (sqlite3_blob_write(blob, buffer.data(), static_cast<int>(n), static_cast<int>(offset)) != SQLITE_OK) {
      std::string error = sqlite3_errmsg(db_);
      sqlite3_blob_close(blob);
      return failWith(error);
    }
    offset += static_cast<uint64_t>(n);
  }
  return sqlite3_blob_close(blob) == SQLITE_OK;
}

std::expected<void, std::string> SqliteDatabase::inTransaction(const std::function<bool(Connection&)>& body) {
  // The lock spans BEGIN through ROLLBACK, so no inDatabase or other inTransaction call can slip
  // statements into this transaction.
  std::lock_guard lock(mutex_);
  Connection connection(*this);
  if (!connection.executeBatch("BEGIN")) return std::unexpected(connection.lastError());
  // If the body returns false, COMMIT is skipped; the autocommit test below then sees the open
  // transaction and rolls it back.
  bool done = body(connection) && connection.executeBatch("COMMIT");
  if (done) return {};
  // A failed COMMIT can leave the transaction open; the connection must be usable again.
  std::string error = connection.lastError();
  if (!sqlite3_get_autocommit(db_)) connection.executeBatch("ROLLBACK");
  return std::unexpected(error);
}

}  // namespace atelier
