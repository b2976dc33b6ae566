/*
 * Provides two database-backed storages. ApplicationBundleStorage opens the shipped database
 * read-only and immutable and refuses every write with a logged error. UpdatedBundleStorage keeps
 * a write-ahead-log database named update.db in its directory and builds the schema on first open
 * through prepareDatabase(). It imports update archives via createDB() and importArchive(): a size
 * check comes first, then an ArchiveImport runs on the queue's connection with the listed
 * deletions as its first step, then the directory table is rebuilt, the file map is stored and the
 * log is checkpointed. Each shared instance is created once on the heap and never deleted.
 */
#include "storage/bundle_storages.h"

#include "core/app_info.h"
#include "core/app_paths.h"
#include "core/fatal.h"
#include "core/file_io.h"
#include "core/logging.h"
#include "core/resources.h"
#include "core/text_helpers.h"
#include "storage/archive_import.h"


namespace atelier {
namespace fs = std::filesystem;
namespace {

constexpr const char* kBundleSource = "FileStorage/ApplicationBundleStorage";
constexpr const char* kUpdateSource = "FileStorage/UpdatedBundleStorage";

// Any open failure goes to fatalError instead of being returned to the constructors.
std::unique_ptr<SqliteDatabase> openOrStop(const fs::path& file, SqliteDatabase::Options options) {
  auto database = SqliteDatabase::open(file, options);
  if (!database) fatalError("Cannot open the database " + file.string() + ": " + database.error());
  return std::move(*database);
}

}  // namespace

ApplicationBundleStorage& ApplicationBundleStorage::shared() {
  // The function-local static runs the lambda once, with thread-safe initialization guaranteed by
  // the C++ language.
  static auto* instance = [] {
    auto file = Resources::urlForResource("bundle", "db", "sync/bundleStorage");
    if (!file) fatalError("The shipped database sync/bundleStorage/bundle.db is missing");
    return new ApplicationBundleStorage(*file);
  }();
  return *instance;
}

ApplicationBundleStorage::ApplicationBundleStorage(const fs::path& databaseFile)
    : DatabaseStorage(databaseFile, true, openOrStop(databaseFile, {.readOnly = true, .immutable = true})) {
  // Reading connections open the file the same way as the main one, read-only and immutable.
  setReadingConnections([databaseFile] { return SqliteDatabase::open(databaseFile, {.readOnly = true, .immutable = true}); });
}

// This and the three overrides below log under kBundleSource and fail with defaultError without
// touching the database.
StorageResult<> ApplicationBundleStorage::createFile(const std::string&, const std::string&, bool) {
  logError(kBundleSource, "createFile(with:at:isProtected:)", "Cannot create file in application bundle");
  return std::unexpected(FileStorageError::defaultError);
}

StorageResult<> ApplicationBundleStorage::createFileFrom(const fs::path&, const std::string&, bool) {
  logError(kBundleSource, "createFile(from:at:isProtected:)", "Cannot create file in application bundle");
  return std::unexpected(FileStorageError::defaultError);
}

StorageResult<> ApplicationBundleStorage::createDirectory(const std::string&, bool) {
  logError(kBundleSource, "createDirectory(at:isProtected:)", "Cannot create directories in application bundle");
  return std::unexpected(FileStorageError::defaultError);
}

StorageResult<> ApplicationBundleStorage::removeItem(const std::string&) {
  logError(kBundleSource, "removeItem(at:)", "Cannot remove files in application bundle");
  return std::unexpected(FileStorageError::defaultError);
}

fs::path UpdatedBundleStorage::defaultDirectory() {
  // In testing mode each call makes a new uniquely named directory under the temporary directory,
  // so a storage built on it starts with a fresh database.
  if (TestingMode::isOn()) {
    auto directory = AppPaths::temporaryDirectory() / uuidString();
    fs::create_directories(directory);
    return directory;
  }
  auto directory = urlForDirectoryInApplicationSupport(std::string("Update Storage"), false);
  if (!directory) fatalError("The update storage directory cannot be created");
  return *directory;
}

UpdatedBundleStorage& UpdatedBundleStorage::shared() {
  static auto* instance = new UpdatedBundleStorage(defaultDirectory());
  return *instance;
}

UpdatedBundleStorage::UpdatedBundleStorage(const fs::path& directory)
    : DatabaseStorage(directory / "update.db", true, openOrStop(directory / "update.db", {.writeAheadLog = true})) {
  prepareDatabase();
  // Pages read through connections of their own while an import writes.
  setReadingConnections([file = directory / "update.db"] { return SqliteDatabase::open(file, {.readOnly = true}); });
}

// Works in one transaction. auto_vacuum is set to FULL only when querying it yields no row. The
// version1.sql script and a metadata row of 1 are applied only when no metadata table exists yet.
// migrated and scriptUnreadable only choose what is logged afterwards.
void UpdatedBundleStorage::prepareDatabase() {
  bool migrated = false;
  bool scriptUnreadable = false;
  auto done = queue().inTransaction([&](SqliteDatabase::Connection& db) {
    bool hasRow = false;
    if (!db.query("PRAGMA auto_vacuum", {}, [&](const SqlRow&) { hasRow = true; }) ||
        (!hasRow && !db.execute("PRAGMA auto_vacuum = FULL;"))) {
      return false;
    }
    bool hasMetadata = false;
    db.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'metadata'", {},
             [&](const SqlRow&) { hasMetadata = true; });
    // An existing metadata table means the schema is already in place, so nothing is migrated and
    // no success is logged.
    if (hasMetadata) return true;
    auto script = Resources::urlForResource("version1", "sql");
    if (!script) fatalError("The schema script version1.sql is missing");
    auto text = readFileContents(*script);
    scriptUnreadable = !text;
    // The short-circuit skips the metadata insert when the script could not be read or its batch
    // failed.
    migrated = text && db.executeBatch(*text) && db.execute("INSERT INTO metadata VALUES (?)", {int64_t{1}});
    return migrated;
  });
  if (!done) {
    // When the script could not be read, the message names it instead of the transaction's error.
    logWarning(kUpdateSource, "prepareDatabase()",
               "f:prepareDatabase \u2013 Error: " + (scriptUnreadable ? "version1.sql is unreadable" : done.error()));
  } else if (migrated) {
    logInfo(kUpdateSource, "prepareDatabase()", "f:prepareDatabase \u2013 Migration complete");
  }
}

namespace {

// One deletion in a transaction of its own on a connection the caller holds.
void deleteWith(SqliteDatabase::Connection& db, const std::string& fileToDelete) {
  std::string_view path = fileToDelete;
  // Only one leading slash is stripped, with no escape decoding as in normalizedPath: "/a/b.json"
  // deletes the row "a/b.json".
  if (path.starts_with('/')) path.remove_prefix(1);
  bool deleted = db.begin();
  if (deleted && !db.execute("DELETE FROM tbl_file WHERE path = ?", {std::string(path)})) {
    // The error is captured before ROLLBACK, which may replace lastError().
    std::string error = db.lastError();
    db.executeBatch("ROLLBACK");
    return logWarning(kUpdateSource, "deleteFiles(filesToDelete:)", "f:deleteFiles \u2013 Error: " + error);
  }
  // This covers both a begin that failed and a commit that failed, each reported with the
  // connection's last error.
  if (!deleted || !db.commit()) {
    logWarning(kUpdateSource, "deleteFiles(filesToDelete:)", "f:deleteFiles \u2013 Error: " + db.lastError());
  }
}

}  // namespace

void UpdatedBundleStorage::deleteFiles(const std::string& fileToDelete) {
  queue().inDatabase([&](SqliteDatabase::Connection& db) { deleteWith(db, fileToDelete); });
  // filesChanged() runs whether or not the deletion succeeded.
  filesChanged();
}

void UpdatedBundleStorage::updateFilemap(const std::string& fileListName, const std::string& filemapData) {
  // The file map is stored through the base createFile, so an empty filemapData stores nothing and
  // counts as success.
  if (auto stored = DatabaseStorage::createFile(filemapData, fileListName, true); !stored) {
    logError(kUpdateSource, "updateFilemap(fileListName:filemapData:)",
             "Error creating filemap: " + stored.error().description());
  }
}

void UpdatedBundleStorage::createDirectories(const std::set<std::string>& checkedDirs) {
  // The directory table is rebuilt from scratch out of checkedDirs; each createDirectory failure
  // is logged by that call, and the results are not checked here.
  clearDirectoryTable();
  logInfo(kUpdateSource, "createDirectories(checkedDirs:)", "Dircount: " + std::to_string(checkedDirs.size()));
  for (const auto& directory : checkedDirs) DatabaseStorage::createDirectory(directory, true);
}

void UpdatedBundleStorage::createDB(const fs::path& archive, const ZipExtractor::Progress& installProgress,
                                    const std::string& fileListName, const std::vector<std::string>& filesToDelete,
                                    const std::string& filemapData, const Completion& completion,
                                    const ZipExtractor& extractor) {
  // completion is called exactly once, on the caller's thread, after the whole import has
  // returned.
  completion(importArchive(archive, installProgress, fileListName, filesToDelete, filemapData, extractor));
}

std::optional<FileStorageError> UpdatedBundleStorage::importArchive(
    const fs::path& archive, const ZipExtractor::Progress& installProgress, const std::string& fileListName,
    const std::vector<std::string>& filesToDelete, const std::string& filemapData, const ZipExtractor& extractor) {
  constexpr const char* kFunction = "readFile(filename:source:)";
  // A file no row can hold fails the import before anything is read or changed.
  auto tooBig = ZipExtractor::entryBeyond(
      archive, [this](std::string_view name) { return maxDataSize(normalizedPath(std::string(name)).value_or("")); });
  if (tooBig) {
    logError(kUpdateSource, kFunction, "Error reading zip entry into db: " + *tooBig);
    return FileStorageError::fileIO;
  }
  std::set<std::string> checkedDirs;
  std::optional<std::string> storeFailure;
  // The whole walk runs in one inDatabase call on the queue's writing connection; ArchiveImport
  // begins and commits its own transactions inside it.
  auto walked = queue().inDatabase([&](SqliteDatabase::Connection& db) {
    // The log is copied back into the database once at the end, not every
    // thousand pages, each copy costing an fsync.
    db.executeBatch("PRAGMA wal_autocheckpoint=0;");
    // The deletions run in the first take(), each in its own transaction, before the first file
    // group begins. Each committed group signals filesChanged() so readers see it.
    ArchiveImport import(*this, db,
                         {.beforeFirstEntry =
                              [&](SqliteDatabase::Connection& connection) {
                                for (const auto& path : filesToDelete) deleteWith(connection, path);
                              },
                          .committed = [this] { filesChanged(); }});
    auto result = extractor.forEachEntry(archive, dbURL().parent_path(), installProgress,
                                         [&](const ZipEntry& entry) { return import.take(entry); });
    // What was stored before a failure stays; so do deletions of an archive without files.
    if ((result || import.started()) && !import.finish() && result) result = std::unexpected("Cannot commit");
    // Both are copied out before import goes out of scope at the end of the lambda.
    checkedDirs = import.takeCheckedDirs();
    storeFailure = import.storeFailure();
    return result;
  });
  // This runs after every walk, successful or not, since groups may have been committed either
  // way.
  filesChanged();
  auto checkpoint = [this] {
    queue().inDatabase([](SqliteDatabase::Connection& db) {
      // A passive checkpoint copies what it can of the log without waiting for readers, and
      // restoring autocheckpoint=1000 undoes the setting made for the import.
      return db.executeBatch("PRAGMA wal_checkpoint(PASSIVE); PRAGMA wal_autocheckpoint=1000;");
    });
  };
  if (!walked) {
    // The map of the new version is not installed: the files stored so far
    // are fetched again by the next update.
    if (storeFailure) {
      logError(kUpdateSource, kFunction, "Database Error: " + *storeFailure);
      logError(kUpdateSource, kFunction, "Error reading zip entry into db: " + walked.error());
    } else {
      logError(kUpdateSource, "createDB(from:)", "Unzip error: " + walked.error());
    }
    checkpoint();
    return FileStorageError::fileIO;
  }
  // The directories are rebuilt only after a whole successful walk.
  createDirectories(checkedDirs);
  // Last: the stored map says which version is installed, and only a whole import installs one.
  updateFilemap(fileListName, filemapData);
  checkpoint();
  return std::nullopt;
}

}  // namespace atelier
