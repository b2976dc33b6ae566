#pragma once

#include "storage/deflate_codec.h"
#include "storage/file_storage_protocol.h"
#include "storage/inflated_cache.h"
#include "storage/read_connections.h"
#include "storage/sqlite_database.h"

#include <memory>

namespace atelier {

// A tree of files inside one SQLite database (tables tbl_file and tbl_dir).
// Read-only through the layered storage; the update machinery writes it.
// Every call may run on any thread. Reads go through read-only connections
// of their own when setReadingConnections gave a way to open them, so the
// server's threads read side by side and never wait behind an import; the
// inflated bytes of recently read compressed files are kept (a few MB) and
// dropped whenever a write through this storage is committed.
class DatabaseStorage : public FileStorageProtocol {
 public:
  DatabaseStorage(std::filesystem::path dbURL, bool isProtected, std::unique_ptr<SqliteDatabase> database);

  // "/a/b/" → "a/b"; nothing for an empty or invalid path.
  static std::optional<std::string> normalizedPath(const std::string& path);
  static std::string parentPath(const std::string& normalized);

  const std::filesystem::path& dbURL() const { return dbURL_; }
  SqliteDatabase& queue() { return *queue_; }
  // How to open a read-only connection (the database in WAL mode, or one
  // nobody writes); without it reads share the writing connection.
  void setReadingConnections(ReadConnections::Opener opener);
  static constexpr size_t kInflatedCacheBytes = 8 << 20;
  const InflatedCache& inflatedCache() const { return cache_; }

  bool isProtected() const override { return isProtected_; }
  bool canModifyFiles() const override { return false; }
  std::optional<std::filesystem::path> url(const std::string& path) const override;
  // One statement for both tables.
  std::optional<Item> item(const std::string& path) const override;
  std::vector<std::string> directoryNames(const std::string& path) const override;
  std::vector<std::string> fileNames(const std::string& path) const override;
  bool fileExists(const std::string& path) const override;
  bool directoryExists(const std::string& path) const override;
  StorageResult<> createFile(const std::string& data, const std::string& path, bool isProtected) override;
  // Streams the file (storeFile), never holding it whole in memory.
  StorageResult<> createFileFrom(const std::filesystem::path& source, const std::string& path,
                                 bool isProtected) override;
  StorageResult<> createDirectory(const std::string& path, bool isProtected) override;
  StorageResult<> removeItem(const std::string& path) override;
  void respondWithContent(const std::filesystem::path& url, const std::shared_ptr<ResponseHandler>& handler,
                          const HeaderTable& headers) const override;

  // What a lookup needs to know of a file: whether it has data, and how it is stored.
  struct FileFacts {
    bool compressed = false;
    int64_t size = 0;
  };
  // Nothing when there is no row for the normalized path or its data is NULL.
  std::optional<FileFacts> fileFacts(const std::string& normalized) const;

  struct FileRow {
    std::optional<std::string> data;
    bool compressed = false;
  };
  std::optional<FileRow> fileResult(const std::optional<std::string>& path) const;
  bool directoryResult(const std::optional<std::string>& path) const;
  // The file's bytes, decompressed when stored compressed.
  StorageResult<std::string> contents(const std::filesystem::path& url) const;
  // The same, shared: a hot compressed file is inflated once.
  StorageResult<InflatedCache::Bytes> sharedContents(const std::filesystem::path& url) const;
  void clearFileTable();
  void clearDirectoryTable();

  // The most bytes the data of the row for this normalized path can hold:
  // SQLite bounds a whole row (about a gigabyte, fixed when it was built).
  uint64_t maxDataSize(const std::string& normalized) const;
  // Stores a file as createFile does, read a piece at a time: a ".json" file
  // is first compressed into a nameless scratch file beside the database to
  // learn its size, then the row is made that size and filled. A file too
  // big for a row is refused before anything is written; every failure is
  // logged ("Database Error: ") and leaves the previous row as it was.
  // Runs on the caller's thread, the write itself on the database's queue.
  StorageResult<> storeFile(const std::filesystem::path& source, const std::string& path, FileDeflater& deflater);
  // The row of one file, filled from `content` (its first `size` bytes);
  // inside a transaction the caller holds.
  static bool writeStreamedRow(SqliteDatabase::Connection& db, const std::string& normalized, bool compressed,
                               int content, uint64_t size);
  // The row of one file from bytes in memory, compressed as createFile
  // does; inside a transaction the caller holds. False with the database's
  // error in db.lastError().
  static bool writeRow(SqliteDatabase::Connection& db, const std::string& normalized, std::string_view bytes,
                       Deflater& deflater);

 protected:
  // After a write through the storage's own connection is committed.
  void filesChanged() const { cache_.invalidate(); }

 private:
  bool isProtected_;
  std::filesystem::path dbURL_;
  std::unique_ptr<SqliteDatabase> queue_;
  std::unique_ptr<ReadConnections> readers_;
  mutable InflatedCache cache_{kInflatedCacheBytes};
  int64_t maxLength_;
  template <class F>
  auto read(F&& body) const {
    return readers_ ? readers_->read(std::forward<F>(body)) : queue_->inDatabase(std::forward<F>(body));
  }
};

}  // namespace atelier
