/*
 * Stores files as rows of tbl_file, holding path, parent_dir, a compressed flag, size and data,
 * and folders as rows of tbl_dir, keyed by paths from normalizedPath(). Single writes such as
 * createFile and storeFile each run in one queue_ transaction and then call filesChanged().
 * writeRow() and writeStreamedRow() are static so that ArchiveImport can write through its own
 * connection. Files ending in .json are deflated on the way in. sharedContents() inflates them on
 * the way out and caches only inflated results, stamped with the cache generation read before the
 * lookup. Row size limits come from maxLength_, read once at construction, minus the row's
 * overhead and path lengths.
 */
#include "storage/database_storage.h"

#include "core/file_descriptor.h"
#include "core/file_io.h"
#include "core/logging.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>


namespace atelier {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSource = "FileStorage/DatabaseStorage";

// Returns -1 for any non-hex character, which normalizedPath treats as a bad escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A path that did not normalize binds as an empty string.
SqlValue bound(const std::optional<std::string>& path) { return path.value_or(""); }

// What a row holds besides its data: the record's header, the two paths'
// lengths aside, and the two integers.
constexpr uint64_t kRowOverhead = 64;

}  // namespace

void DatabaseStorage::setReadingConnections(ReadConnections::Opener opener) {
  // The readers are built over the same queue_; a later call replaces the earlier set.
  readers_ = std::make_unique<ReadConnections>(std::move(opener), *queue_);
}

DatabaseStorage::DatabaseStorage(fs::path dbURL, bool isProtected, std::unique_ptr<SqliteDatabase> database)
    : isProtected_(isProtected),
      dbURL_(std::move(dbURL)),
      queue_(std::move(database)),
      maxLength_(queue_->inDatabase([](SqliteDatabase::Connection& db) { return db.maxLength(); })) {}

// Trace: "/docs/a%20b.json?x=1" loses its leading slash, is cut at "?", and "%20" decodes, giving
// "docs/a b.json". An empty path, a lone "/", a raw control byte, or a "%" without two hex digits
// after it yields nullopt. Only one leading and one trailing slash are removed.
std::optional<std::string> DatabaseStorage::normalizedPath(const std::string& path) {
  std::string_view text = path;
  if (text.empty()) return std::nullopt;
  if (text.starts_with('/')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  if (text.ends_with('/')) text.remove_suffix(1);
  // As a relative URL reference: the path ends at "?" or "#", escapes are decoded.
  text = text.substr(0, text.find_first_of("?#"));
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return std::nullopt;
    if (c == '%') {
      int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
      int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) return std::nullopt;
      // For example, "%2F" decodes to "/", so escaped slashes become real separators in the key.
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      decoded += static_cast<char>(c);
    }
  }
  return decoded;
}

// "a/b/c" gives "a/b", and a name without a slash gives the empty string.
std::string DatabaseStorage::parentPath(const std::string& normalized) {
  auto slash = normalized.rfind('/');
  return slash == std::string::npos ? std::string() : normalized.substr(0, slash);
}

std::optional<DatabaseStorage::FileRow> DatabaseStorage::fileResult(const std::optional<std::string>& path) const {
  return read([&](SqliteDatabase::Connection& db) -> std::optional<FileRow> {
    std::optional<FileRow> result;
    bool ok = db.query("SELECT * FROM tbl_file WHERE path = ? LIMIT 1", {bound(path)}, [&](const SqlRow& row) {
      // Only the first row is kept; a query error is logged and reads as a missing file.
      if (!result) result = FileRow{row.blob("data"), row.integer("compressed") != 0};
    });
    if (!ok) {
      logWarning(kSource, "fileResult(with:)", "f: fileResult \u2013 Error: " + db.lastError());
      return std::nullopt;
    }
    return result;
  });
}

std::optional<DatabaseStorage::FileFacts> DatabaseStorage::fileFacts(const std::string& normalized) const {
  return read([&](SqliteDatabase::Connection& db) -> std::optional<FileFacts> {
    std::optional<FileFacts> facts;
    // length() of a blob is known without reading the blob.
    bool ok = db.query("SELECT compressed, length(data) AS size FROM tbl_file WHERE path = ? LIMIT 1", {normalized},
                       [&](const SqlRow& row) {
                         // A row whose data is NULL counts as no file at all.
                         if (!facts && !row.isNull("size")) facts = FileFacts{row.integer("compressed") != 0, row.integer("size")};
                       });
    if (!ok) {
      logWarning(kSource, "fileResult(with:)", "f: fileResult \u2013 Error: " + db.lastError());
      return std::nullopt;
    }
    return facts;
  });
}

// A query error and a missing directory both yield false; only the error is logged.
bool DatabaseStorage::directoryResult(const std::optional<std::string>& path) const {
  return read([&](SqliteDatabase::Connection& db) {
    bool found = false;
    if (!db.query("SELECT 1 FROM tbl_dir WHERE path = ? LIMIT 1", {bound(path)},
                  [&](const SqlRow&) { found = true; })) {
      logWarning(kSource, "directoryResult(with:)", "f: directoryResult \u2013 Error: " + db.lastError());
      return false;
    }
    return found;
  });
}

std::optional<fs::path> DatabaseStorage::url(const std::string& path) const {
  auto normalized = normalizedPath(path);
  if (!normalized) return std::nullopt;
  // Files are tried first; the result is the normalized path itself, relative, not a location on
  // disk.
  if (fileFacts(*normalized) || directoryResult(normalized)) return fs::path(*normalized);
  return std::nullopt;
}

std::optional<FileStorageProtocol::Item> DatabaseStorage::item(const std::string& path) const {
  auto normalized = normalizedPath(path);
  if (!normalized) return std::nullopt;
  return read([&](SqliteDatabase::Connection& db) -> std::optional<Item> {
    bool file = false, directory = false;
    // One query answers both questions. When a path is both a file and a directory, it is reported
    // as a directory.
    bool ok = db.query(
        "SELECT (SELECT length(data) FROM tbl_file WHERE path = ?1 LIMIT 1) IS NOT NULL AS file, "
        "EXISTS (SELECT 1 FROM tbl_dir WHERE path = ?1) AS directory",
        {*normalized}, [&](const SqlRow& row) {
          file = row.integer("file") != 0;
          directory = row.integer("directory") != 0;
        });
    if (!ok) {
      logWarning(kSource, "fileResult(with:)", "f: fileResult \u2013 Error: " + db.lastError());
      return std::nullopt;
    }
    if (!file && !directory) return std::nullopt;
    return Item{fs::path(*normalized), directory};
  });
}

bool DatabaseStorage::fileExists(const std::string& path) const {
  auto normalized = normalizedPath(path);
  return fileFacts(normalized.value_or("")).has_value();
}

bool DatabaseStorage::directoryExists(const std::string& path) const { return directoryResult(normalizedPath(path)); }

std::vector<std::string> DatabaseStorage::directoryNames(const std::string& path) const {
  std::vector<std::string> names;
  // Every tbl_dir path beginning with the given text matches, so "a" returns "a" itself and deeper
  // levels such as "a/b/c". On a query error, names gathered so far are kept.
  if (!directoryExists(path)) return names;
  read([&](SqliteDatabase::Connection& db) {
    // "? || '%'" rather than CONCAT(), which older SQLite releases lack.
    if (!db.query("SELECT * from tbl_dir WHERE path LIKE ? || '%'", {path},
                  [&](const SqlRow& row) { names.push_back(row.text("path")); })) {
      logWarning(kSource, "directoryNames(at:)", "f:directoryNames \u2013 Error: " + db.lastError());
    }
  });
  return names;
}

std::vector<std::string> DatabaseStorage::fileNames(const std::string& path) const {
  std::vector<std::string> names;
  if (!directoryExists(path)) return names;
  read([&](SqliteDatabase::Connection& db) {
    // Only files whose parent_dir equals the given path exactly are listed, and each name is the
    // full stored path. On error the list is emptied.
    if (!db.query("SELECT * from tbl_file WHERE parent_dir = ?", {path},
                  [&](const SqlRow& row) { names.push_back(row.text("path")); })) {
      logWarning(kSource, "fileNames(at:)", "f:fileNames \u2013 Error: " + db.lastError());
      names.clear();
    }
  });
  return names;
}

StorageResult<> DatabaseStorage::createFile(const std::string& data, const std::string& path, bool) {
  // Empty data stores no row and still succeeds. The thread_local deflater gives each calling
  // thread its own compressor.
  if (data.empty()) return {};
  auto key = normalizedPath(path).value_or("");
  thread_local Deflater deflater(5);
  auto stored = queue_->inTransaction(
      [&](SqliteDatabase::Connection& db) { return writeRow(db, key, data, deflater); });
  if (!stored) {
    logError(kSource, "createFile(with:at:isProtected:)", "Database Error: " + stored.error());
    return std::unexpected(FileStorageError::defaultError);
  }
  filesChanged();
  return {};
}

bool DatabaseStorage::writeRow(SqliteDatabase::Connection& db, const std::string& normalized, std::string_view bytes,
                               Deflater& deflater) {
  std::optional<std::string_view> compressed;
  // Without a working compressor the file is stored as it is.
  if (fs::path(normalized).extension() == ".json") compressed = deflater.deflate(bytes);
  auto stored = compressed ? *compressed : bytes;
  // size records the stored length, which is the compressed length when compressed is 1.
  return db.execute("REPLACE INTO tbl_file (path, parent_dir, compressed, size, data) VALUES (?, ?, ?, ?, ?)",
                    {normalized, parentPath(normalized), int64_t{compressed ? 1 : 0},
                     static_cast<int64_t>(stored.size()), BlobRef{stored}});
}

StorageResult<> DatabaseStorage::createFileFrom(const fs::path& source, const std::string& path, bool) {
  // Each call uses its own FileDeflater.
  FileDeflater deflater(5);
  return storeFile(source, path, deflater);
}

uint64_t DatabaseStorage::maxDataSize(const std::string& normalized) const {
  // Example: with maxLength_ 1,000,000,000 and key "a/b.json" (8 bytes, parent "a" 1 byte), used
  // is 73 and the limit is 999,999,927. When maxLength_ is not positive or is no larger than used,
  // the limit is 0, so every non-empty file is refused.
  uint64_t used = kRowOverhead + normalized.size() + parentPath(normalized).size();
  return maxLength_ > 0 && static_cast<uint64_t>(maxLength_) > used ? static_cast<uint64_t>(maxLength_) - used : 0;
}

bool DatabaseStorage::writeStreamedRow(SqliteDatabase::Connection& db, const std::string& normalized, bool compressed,
                                       int content, uint64_t size) {
  // The row is made at its full size, then filled in place.
  auto length = static_cast<int64_t>(size);
  // The length is bound twice, as the size column and as the zeroblob's size; writeBlob then fills
  // the reserved row found by lastInsertRowid().
  return db.execute("REPLACE INTO tbl_file (path, parent_dir, compressed, size, data) VALUES (?, ?, ?, ?, zeroblob(?))",
                    {normalized, parentPath(normalized), int64_t{compressed ? 1 : 0}, length, length}) &&
         db.writeBlob("tbl_file", "data", db.lastInsertRowid(), content, size);
}

// Opens the source and checks that it is a regular, non-empty file. It refuses sizes over the row
// limit, deflates .json files into a nameless scratch file when one opens, checks the limit again,
// and streams the chosen descriptor into a reserved row in one transaction.
StorageResult<> DatabaseStorage::storeFile(const fs::path& source, const std::string& path, FileDeflater& deflater) {
  constexpr const char* kFunction = "createFile(from:at:isProtected:)";
  auto failed = [&](const std::string& error) -> StorageResult<> {
    logError(kSource, kFunction, "Database Error: " + error);
    return std::unexpected(FileStorageError::defaultError);
  };
  FileDescriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  // An unreadable source is the file system's failure, not the database's.
  if (input.get() < 0 || ::fstat(input.get(), &info) != 0) {
    return std::unexpected(StorageError::database("Could not read " + source.string() + ": " + std::strerror(errno)));
  }
  // Directories and other non-regular files are refused before anything is read.
  if (!S_ISREG(info.st_mode)) return std::unexpected(StorageError::database("Not a file: " + source.string()));
  if (info.st_size == 0) return {};  // as createFile: nothing is stored
  std::string key = normalizedPath(path).value_or("");
  int content = input.get();
  auto size = static_cast<uint64_t>(info.st_size);
  bool compressed = false;
  // Refused even where it would compress into a row: it is served inflated whole.
  if (size > maxDataSize(key)) {
    return failed(key + " holds " + std::to_string(size) + " bytes, more than a row can hold (" +
                  std::to_string(maxDataSize(key)) + ")");
  }
  FileDescriptor scratch;
  if (fs::path(key).extension() == ".json") {
    // The scratch file is opened only for .json names, and a failure to open one leaves the file
    // uncompressed without a warning.
    if (auto opened = openUnnamedFile(dbURL_.parent_path())) scratch = std::move(*opened);
  }
  if (scratch) {
    // Without a scratch file or a working compressor the file is stored as it is.
    if (auto deflated = deflater.deflate(input.get(), scratch.get()); deflated && *deflated > 0) {
      content = scratch.get();
      size = *deflated;
      compressed = true;
    } else if (!deflated) {
      logWarning(kSource, kFunction, "Stored uncompressed: " + deflated.error());
    }
  }
  // This is checked again because compression can make a file larger: a file just under the limit
  // may deflate to a few bytes over it.
  if (size > maxDataSize(key)) {
    return failed(key + " compresses to " + std::to_string(size) + " bytes, more than a row can hold (" +
                  std::to_string(maxDataSize(key)) + ")");
  }
  auto stored = queue_->inTransaction(
      [&](SqliteDatabase::Connection& db) { return writeStreamedRow(db, key, compressed, content, size); });
  if (!stored) return failed(stored.error());
  filesChanged();
  return {};
}

StorageResult<> DatabaseStorage::createDirectory(const std::string& path, bool) {
  auto normalized = normalizedPath(path);
  // The row is (normalized path, parent); a path that did not normalize gets an empty parent as
  // well.
  std::string parent = normalized ? parentPath(*normalized) : "";
  auto created = queue_->inTransaction([&](SqliteDatabase::Connection& db) {
    // REPLACE lets an existing directory be created again without failing.
    return db.execute("REPLACE INTO tbl_dir VALUES (?, ?)", {bound(normalized), parent});
  });
  if (!created) {
    logWarning(kSource, "createDirectory(at:isProtected:)", "f:createDirectory \u2013 Error: " + created.error());
    return std::unexpected(StorageError::database(created.error()));
  }
  return {};
}

StorageResult<> DatabaseStorage::removeItem(const std::string& path) {
  // Rows leave only through the update machinery.
  if (!fileExists(path)) return std::unexpected(FileStorageError::fileNotFound);
  return {};
}

StorageResult<std::string> DatabaseStorage::contents(const fs::path& url) const {
  // The shared bytes are copied, so the caller owns its own string.
  auto bytes = sharedContents(url);
  if (!bytes) return std::unexpected(bytes.error());
  return std::string(**bytes);
}

StorageResult<InflatedCache::Bytes> DatabaseStorage::sharedContents(const fs::path& url) const {
  const auto key = url.string();
  // The generation is read before the lookup and passed to insert(), tying a cached entry to the
  // state it was read under. Keys are the url's text as given, not normalized.
  const auto generation = cache_.generation();
  if (auto cached = cache_.find(key)) return cached;
  thread_local Inflater inflater;
  InflatedCache::Bytes bytes;
  bool inflated = false;
  // The blob is read once, and inflated straight from SQLite's copy.
  auto failure = read([&](SqliteDatabase::Connection& db) -> std::optional<std::string> {
    bool ok = db.query("SELECT compressed, data FROM tbl_file WHERE path = ? LIMIT 1", {key}, [&](const SqlRow& row) {
      auto data = row.blobView("data");
      // Only the first row counts, and a NULL data column leaves the file not found.
      if (bytes || !data) return;
      if (row.integer("compressed") != 0) {
        // Bytes that do not inflate are served as they are stored.
        if (auto plain = inflater.inflate(*data)) {
          bytes = std::make_shared<const std::string>(std::move(*plain));
          inflated = true;
          return;
        }
      }
      bytes = std::make_shared<const std::string>(*data);
    });
    if (ok) return std::nullopt;
    return db.lastError();
  });
  if (failure) logWarning(kSource, "fileResult(with:)", "f: fileResult \u2013 Error: " + *failure);
  if (!bytes) return std::unexpected(FileStorageError::fileNotFound);
  // Only inflated results are cached; stored-as-is bytes are read again on each call.
  if (inflated) cache_.insert(key, bytes, generation);
  return bytes;
}

void DatabaseStorage::respondWithContent(const fs::path& url, const std::shared_ptr<ResponseHandler>& handler,
                                         const HeaderTable&) const {
  auto bytes = sharedContents(url);
  // A missing file or a failed read answers 404 with a plain-text body.
  handler->complete(bytes ? HttpResponse::data(std::string(**bytes), "") : HttpResponse::text("File not found", 404));
}

void DatabaseStorage::clearFileTable() {
  // Both tables are emptied in one transaction, and filesChanged() runs even when that fails.
  auto cleared = queue_->inTransaction(
      [&](SqliteDatabase::Connection& db) { return db.execute("DELETE FROM tbl_file") && db.execute("DELETE FROM tbl_dir"); });
  filesChanged();
  if (!cleared) {
    logWarning(kSource, "clearFileTable()",
               "f:clearFileTable \u2013 Entries were unable to be completely removed. " + cleared.error());
  }
}

void DatabaseStorage::clearDirectoryTable() {
  // Only directories are cleared here, and no filesChanged() follows, since no file row changes.
  auto cleared = queue_->inTransaction([&](SqliteDatabase::Connection& db) { return db.execute("DELETE FROM tbl_dir"); });
  if (!cleared) {
    logWarning(kSource, "clearDirectoryTable()",
               "f:clearDirectoryTable \u2013 Entries were unable to be completely removed. " + cleared.error());
  }
}

}  // namespace atelier
